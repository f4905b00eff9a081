// The page: hands each file dropped or picked to the worker, one after
// another, and shows each run as the program tells it: its console, its
// outcome in words, and the music it wrote as a download.
(() => {
  'use strict';

  // The byte the program marks its status lines with, and how it shows.
  const Marker = 0xfe;
  const MarkerShown = '\u25a0';
  // The last line of the report of a server's download file that breaks
  // the format's rules.
  const DamagedReport = 'The compressed package is damaged.';

  const picker = document.getElementById('files');
  const dropArea = document.getElementById('drop');
  const runList = document.getElementById('runs');

  const waiting = [];
  let current = null;
  let worker = null;

  // A WebAssembly module that uses one SIMD instruction: it validates
  // where the browser has SIMD, and the page then loads the program built
  // with its kernel.
  const SimdProbe = new Uint8Array([
    0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253,
    98, 11,
  ]);

  function loadProgram() {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = WebAssembly.validate(SimdProbe) ? 'sonorift.js' : 'sonorift-portable.js';
      script.onload = resolve;
      script.onerror = () => reject(new Error(`${script.src} could not be loaded`));
      document.head.append(script);
    });
  }

  // The worker from the text of its function and the program's, which a
  // page opened from the disk can pass where it can't load a script.
  function startWorker() {
    const source = `(${sonoriftWorker})((${sonoriftProgram})());`;
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    const started = new Worker(url);
    URL.revokeObjectURL(url);
    started.onmessage = (event) => {
      if (event.data.type === 'console') showConsole(current, event.data.bytes);
      else finish(current, event.data);
    };
    // A worker that dies ends its run; the next gets a new one.
    started.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      worker = null;
      finish(current, { status: null, stopped: event.message || 'the worker stopped', written: [] });
    };
    return started;
  }

  // The size is read as the file is taken: that fixes the browser's view
  // of it, so that a file changed or gone by its turn fails to read, where
  // it would read as empty.
  function add(files) {
    for (const file of files) waiting.push({ file, view: showRun(file.name, file.size) });
    next();
  }

  function next() {
    if (current || waiting.length === 0) return;
    current = waiting.shift();
    current.view.outcome.textContent = 'Running\u2026';
    if (!worker) worker = startWorker();
    worker.postMessage({ file: current.file });
  }

  function finish(run, outcome) {
    flushConsole(run);
    showOutcome(run.view, outcome);
    current = null;
    next();
  }

  function showRun(name, size) {
    const item = document.createElement('li');
    item.className = 'run';
    item.dataset.run = name;
    const heading = document.createElement('h2');
    const bytes = document.createElement('span');
    bytes.className = 'size';
    bytes.textContent = ` ${size.toLocaleString('en')} bytes`;
    heading.append(name, bytes);
    const console = document.createElement('pre');
    console.className = 'console';
    console.dataset.runConsole = '';
    const outcome = document.createElement('p');
    outcome.className = 'outcome';
    outcome.dataset.runOutcome = '';
    outcome.textContent = 'Waiting for the file before it.';
    item.append(heading, console, outcome);
    runList.append(item);
    return { item, console, outcome, pending: '', decoder: new TextDecoder() };
  }

  // The console's bytes as a console shows them: the marker as a square,
  // the rest as the UTF-8 the program writes names in. Shown once a frame,
  // so that a copy's dots cost the page little.
  function showConsole(run, bytes) {
    let text = '';
    let start = 0;
    for (let i = 0; i <= bytes.length; ++i) {
      if (i < bytes.length && bytes[i] !== Marker) continue;
      text += run.view.decoder.decode(bytes.subarray(start, i), { stream: true });
      if (i < bytes.length) text += MarkerShown;
      start = i + 1;
    }
    if (run.view.pending === '') requestAnimationFrame(() => flushConsole(run));
    run.view.pending += text;
  }

  function flushConsole(run) {
    run.view.console.textContent += run.view.pending + run.view.decoder.decode();
    run.view.pending = '';
  }

  function lastLine(text) {
    const lines = text.split('\r\n').filter((line) => line !== '');
    return lines.length ? lines[lines.length - 1].replace(MarkerShown, '').trim() : '';
  }

  // The outcome in words, from what the program said and left: a failed
  // or damaged run offers nothing to save.
  function showOutcome(view, outcome) {
    const said = view.console.textContent;
    let words;
    let kind;
    if (outcome.unreadable) {
      words = `The browser could not read this file (${outcome.unreadable}): nothing to save.`;
      kind = 'failed';
    } else if (outcome.outOfMemory) {
      words = 'The browser has no memory left for this file\u2019s music: nothing to save.';
      kind = 'failed';
    } else if (outcome.status === null) {
      words = `The run stopped: ${outcome.stopped}. Nothing written.`;
      kind = 'failed';
    } else if (outcome.status !== 0) {
      kind = 'failed';
      words = said.trimEnd().endsWith(DamagedReport)
        ? 'The download file is damaged: nothing to save.'
        : `The run failed: ${lastLine(said)}`;
    } else if (outcome.written.length > 0) {
      kind = 'written';
      words = `Found and written: ${outcome.written.map((file) => file.name).join(', ')}.`;
    } else if (said.includes(' Write to ')) {
      kind = 'none';
      words = 'This file already is the music: nothing to write.';
    } else {
      kind = 'none';
      words = 'No music in it.';
    }
    view.outcome.textContent = words;
    view.item.classList.add(kind);
    view.item.dataset.runEnded = '';
    for (const file of outcome.written) {
      const link = document.createElement('a');
      link.download = file.name;
      link.href = URL.createObjectURL(file.blob);
      link.textContent = `Save ${file.name} (${file.blob.size.toLocaleString('en')} bytes)`;
      view.item.append(link);
    }
  }

  picker.addEventListener('change', () => {
    add(Array.from(picker.files));
    picker.value = '';
  });
  // Files dropped anywhere are taken, rather than opened by the browser.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    dropArea.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => dropArea.classList.remove('dropping'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    dropArea.classList.remove('dropping');
    add(Array.from(event.dataTransfer.files));
  });

  picker.disabled = true;
  loadProgram().then(
    () => {
      picker.disabled = false;
      document.body.dataset.ready = '';
    },
    (error) => {
      document.getElementById('problem').textContent = `The page can't run here: ${error.message}.`;
    },
  );
})();
