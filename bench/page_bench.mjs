// The page's program against the native tool, on 100 MB of real package
// data in which nothing is found: in node (its two builds, run on the
// file where it lies) and in chromium (the page as a user runs it, from the
// file picked to the run's end, its reading included). The commands take
// turns, after a warm-up run each; it prints the median of each one's
// ratio to the native tool's run beside it, in the same round.
//
//   node page_bench.mjs --page=DIR --tool=SONORIFT --real-packages=DIR
//        --playwright=DIR [--runs=N]
//
// --page is the page's folder (sonorift.js, sonorift-portable.js), and
// --playwright the folder whose node_modules hold playwright-core.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';
import vm from 'node:vm';

const options = Object.fromEntries(
  process.argv.slice(2).map((argument) => {
    const [name, ...value] = argument.replace(/^--/, '').split('=');
    return [name, value.join('=')];
  }),
);
for (const name of ['page', 'tool', 'real-packages', 'playwright']) options[name] = path.resolve(options[name] || '');
const runs = Number(options.runs || 9);
// The target for the page's SIMD build in chromium.
const ChromiumTarget = 3;

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'sonorift-page-bench-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

function nativeRun(file) {
  const start = performance.now();
  const result = spawnSync(options.tool, [path.basename(file)], { cwd: path.dirname(file), maxBuffer: 1 << 20 });
  const took = performance.now() - start;
  if (result.status !== 0) throw new Error(`${options.tool} ${file}: status ${result.status}`);
  return { took, console: result.stdout };
}

// The real packages in which the native tool finds nothing, joined into
// one file, whole packages, until it holds 100 MB.
function joinRealPackages() {
  const packages = [];
  for (const name of fs.readdirSync(options['real-packages']).sort()) {
    if (name === 'SOURCES.tsv') continue;
    // Looked at through a link, so that what is found is written here.
    const link = path.join(scratch, name);
    fs.symlinkSync(path.join(options['real-packages'], name), link);
    if (!nativeRun(link).console.includes('Found')) packages.push(link);
  }
  const joined = path.join(scratch, 'Real packages.umx');
  const out = fs.openSync(joined, 'w');
  let size = 0;
  let count = 0;
  while (size < 100e6 && packages.length > 0) {
    const bytes = fs.readFileSync(packages[count % packages.length]);
    fs.writeSync(out, bytes);
    size += bytes.length;
    count += 1;
  }
  fs.closeSync(out);
  return { joined, size, count };
}

// The page's program, as the worker runs it, but on the file where it lies
// (node's file system in place of the browser's).
function nodeProgram(script) {
  const source = fs.readFileSync(script, 'utf8');
  // Each program would add its handlers of uncaught errors to the
  // process's, a run at a time: they are the benchmark's to keep.
  const quietProcess = Object.create(process);
  quietProcess.on = () => quietProcess;
  const context = { require: createRequire(script), __dirname: path.dirname(script), process: quietProcess, Buffer,
    console, TextDecoder, URL, WebAssembly, setTimeout, clearTimeout, performance };
  vm.createContext(context);
  const createProgram = vm.runInContext(`${source}\nsonoriftProgram()`, context);
  return async (file) => {
    const start = performance.now();
    const program = await createProgram({
      noInitialRun: true, thisProgram: 'Sonorift', print() {}, printErr() {},
      quit(status, toThrow) { throw toThrow; },
    });
    const FS = program.FS;
    FS.mkdir('/package');
    FS.mount(FS.filesystems.NODEFS, { root: path.dirname(file) }, '/package');
    FS.mkdir('/music');
    FS.chdir('/music');
    FS.symlink(`/package/${path.basename(file)}`, path.basename(file));
    const status = program.callMain([path.basename(file)]);
    const took = performance.now() - start;
    if (status !== 0) throw new Error(`${script} on ${file}: status ${status}`);
    return took;
  };
}

// The page in chromium, its SIMD build or, where the page is told the
// browser has no SIMD, its portable one: a run's time is from the file's
// taking to its run's end, in the page.
async function chromiumPage(browser, simd) {
  const context = await browser.newContext();
  if (!simd) {
    await context.addInitScript(() => {
      const validate = WebAssembly.validate;
      WebAssembly.validate = (bytes) => (bytes.length === 31 ? false : validate(bytes));
    });
  }
  const page = await context.newPage();
  await page.goto(pathToFileURL(path.join(options.page, 'index.html')).href);
  await page.waitForSelector('body[data-ready]');
  return async (file) => {
    const ended = page.evaluate(
      () =>
        new Promise((resolve) => {
          const picker = document.getElementById('files');
          let start = 0;
          picker.addEventListener('change', () => (start = performance.now()), { once: true });
          const watch = new MutationObserver(() => {
            if (!document.querySelector('[data-run][data-run-ended]')) return;
            watch.disconnect();
            const took = performance.now() - start;
            const run = document.querySelector('[data-run]');
            const outcome = run.querySelector('[data-run-outcome]').textContent;
            run.remove();
            resolve({ took, outcome });
          });
          watch.observe(document.getElementById('runs'), { subtree: true, attributes: true });
        }),
    );
    await page.setInputFiles('#files', [file]);
    const { took, outcome } = await ended;
    if (outcome !== 'No music in it.') throw new Error(`the page on ${file}: ${outcome}`);
    return took;
  };
}

// The least a run in chromium costs: the file read in a worker, as the
// page's worker reads it, and nothing done with its bytes.
async function chromiumReadingAlone(browser) {
  const html = path.join(scratch, 'reading.html');
  fs.writeFileSync(html, `<!doctype html><input type=file id=files><p id=done></p><script>
    const source = 'onmessage = (event) => { const file = event.data; const reader = new FileReaderSync(); let bytes = 0;' +
      ' for (let at = 0; at < file.size; at += 16 << 20) bytes += reader.readAsArrayBuffer(file.slice(at, at + (16 << 20))).byteLength;' +
      ' postMessage(bytes); };';
    const worker = new Worker(URL.createObjectURL(new Blob([source])));
    const picker = document.getElementById('files');
    let start = 0;
    picker.onchange = () => { start = performance.now(); const file = picker.files[0]; file.size; worker.postMessage(file); picker.value = ''; };
    worker.onmessage = (event) => { document.getElementById('done').textContent = (performance.now() - start) + ' ' + event.data; };
  </script>`);
  const page = await (await browser.newContext()).newPage();
  await page.goto(pathToFileURL(html).href);
  return async (file) => {
    await page.$eval('#done', (element) => (element.textContent = ''));
    await page.setInputFiles('#files', [file]);
    await page.waitForFunction(() => document.getElementById('done').textContent !== '', null, { polling: 5 });
    const [took, bytes] = (await page.$eval('#done', (element) => element.textContent)).split(' ').map(Number);
    if (bytes !== fs.statSync(file).size) throw new Error(`reading ${file} in chromium gave ${bytes} bytes`);
    return took;
  };
}

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  }
  return name;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  if (!fs.existsSync(options['real-packages'])) {
    console.log(`SKIPPED: the page's benchmark: no real packages in '${options['real-packages']}'`);
    return;
  }
  const { joined, size, count } = joinRealPackages();
  const measured = [
    ['in node, SIMD kernel', nodeProgram(path.join(options.page, 'sonorift.js'))],
    ['in node, portable kernel', nodeProgram(path.join(options.page, 'sonorift-portable.js'))],
  ];
  let browser = null;
  try {
    const { chromium } = createRequire(path.join(options.playwright, 'package.json'))('playwright-core');
    browser = await chromium.launch({
      executablePath: options.chromium || process.env.CHROMIUM || findOnPath('chromium'),
      args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
    });
    measured.push(['in chromium, SIMD kernel', await chromiumPage(browser, true)]);
    measured.push(['in chromium, portable kernel', await chromiumPage(browser, false)]);
    measured.push(['in chromium, reading the file alone', await chromiumReadingAlone(browser)]);
  } catch (error) {
    console.log(`SKIPPED (in part): the page in chromium: ${error.message.split('\n')[0]}`);
  }
  const ratios = measured.map(() => []);
  const times = measured.map(() => []);
  const native = [];
  for (let round = 0; round <= runs; ++round) {
    for (let i = 0; i < measured.length; ++i) {
      const reference = nativeRun(joined).took;
      const took = await measured[i][1](joined);
      if (round === 0) continue;
      native.push(reference);
      times[i].push(took);
      ratios[i].push(took / reference);
    }
  }
  console.log(`page, ${count} real packages without music (${(size / 1e6).toFixed(0)} MB), against the native tool:`);
  measured.forEach(([name], i) => {
    const ratio = median(ratios[i]);
    const target = name === 'in chromium, SIMD kernel'
      ? `target <= ${ChromiumTarget}   ${ratio <= ChromiumTarget ? 'met    ' : 'NOT MET'}`
      : '(no target)          ';
    console.log(`  ${`${name} / native tool`.padEnd(50)} ${ratio.toFixed(2).padStart(6)}   ${target}  ` +
      `(${median(times[i]).toFixed(1)} ms / ${median(native).toFixed(1)} ms)`);
  });
  const reading = measured.findIndex(([name]) => name === 'in chromium, reading the file alone');
  if (reading >= 0) {
    // What the page adds to the browser's reading, in the same rounds.
    const page = measured.findIndex(([name]) => name === 'in chromium, SIMD kernel');
    const added = times[page].map((took, round) => took / times[reading][round]);
    console.log(`  ${'in chromium, SIMD kernel / reading the file alone'.padEnd(50)} ${median(added).toFixed(2).padStart(6)}   ` +
      `(no target)             (${median(times[page]).toFixed(1)} ms / ${median(times[reading]).toFixed(1)} ms)`);
  }
  if (browser) await browser.close();
}

main().catch((error) => {
  console.log(`FAILED: ${error.stack || error}`);
  process.exit(1);
});
