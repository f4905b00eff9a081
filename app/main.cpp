// Sonorift: writes the tracker module found in an Unreal Tournament music
// package to a file of its own, next to the package.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/console_texts.h"
#include "app/exit_status.h"
#include "extract/extract.h"
#include "platform/failure_report.h"
#include "platform/platform.h"

namespace {

// Writes text to the console; a console that can't take it ends the run.
void Say(std::string_view text) {
  if (!WriteToConsole(text)) IO_FAILED();
}

// Writes a status line: the marker, then text.
void SayStatus(std::string_view text) {
  if (!WriteMarkerToConsole()) IO_FAILED();
  Say(text);
}

}  // namespace

int main(int argc, char** argv) {
  StartUp(argc, argv, ClosingPrompt);
  Say(BannerLine1);
  Say(BannerLine2);

  const std::vector<NativeName> arguments = CommandLineArguments(argc, argv);
  const NativeName input_name = arguments.empty() ? NativeName() : arguments[0];
  if (input_name.empty() || arguments.size() != 1) {
    SayStatus(UsageLine);
    ExitWithStatus(ExitUsage);
  }

  // A longer name is never opened: cut short, it may name another file. Its
  // length is counted in the units it is opened by: bytes on POSIX, UTF-16
  // units on Windows, whatever the console's form of it takes.
  File input;
  const bool too_long = input_name.size() > MaxNameLength;
  if (too_long || !OpenForReading(input_name, &input)) {
    const std::string shown = ShownName(input_name);
    SayStatus(std::string(CantOpenBefore) + (too_long ? shown.substr(0, MaxNameLength) : shown) +
              std::string(CantOpenAfter));
    ExitWithStatus(ExitCantOpen);
  }

  if (const std::optional<ModuleMatch> match = FindModule(input)) {
    SayStatus(std::string(match->signature->found_text) + std::string(LineEnd));
    // A download file's module is named after the package it holds.
    const NativeName package_name =
        match->form == PackageForm::Download ? WithoutDownloadSuffix(input_name) : input_name;
    const NativeName output_name = MakeOutputName(package_name, match->signature->extension);
    SayStatus(std::string(WriteToBefore) + ShownName(output_name) + std::string(WriteToAfter));
    const CopyOutcome outcome = CopyModuleTail(input_name, output_name, match->ModuleStart(),
                                               [] { Say(ProgressDot); }, match->form, match->resume.get());
    if (outcome == CopyOutcome::OutputIsInput) {
      Say(LineEnd);
      SayStatus(WouldOverwriteLine);
      ExitWithStatus(ExitWouldOverwrite);
    }
  }

  if (!CloseFile(input)) IO_FAILED();
  Say(OkLine);
  ExitWithStatus(ExitOk);
}
