// The program, as a function the page can hand to its worker by its text.
function sonoriftProgram() {
