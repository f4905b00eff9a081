// The page in a real browser, driven as a user drives it: files picked
// with its file input, each run waited for, each download saved, and all
// of it held to what the native tool gives for the same files. The page is
// the one unpacked from its zip, opened from the disk. One test a process:
//
//   node page_test.mjs --test=NAME --zip=ZIP --tool=SONORIFT
//        --write-cases=WRITE_PAGE_CASES --real-packages=DIR --real-uz=DIR --out=DIR
//
//   cases          every case of write_page_cases's table, with the browser
//                  offline and no request beyond the page's own files; a
//                  screenshot of the page after a run is left in --out
//   responsive     a run of 100 MB: the page answers clicks meanwhile, and
//                  the dots come as the copy goes
//   served         the page from a web server, as from the disk
//   by_hand        the keyboard alone, and files dropped on the page
//   portable       the portable build, in a browser without SIMD
//   large          a package of 300 MB
//   unreadable     a file that is gone by its turn
//   out_of_memory  a worker that runs out of memory for the music
//
// Says SKIPPED, with the reason, and exits with 77 where it can't run.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const options = Object.fromEntries(
  process.argv.slice(2).map((argument) => {
    const [name, ...value] = argument.replace(/^--/, '').split('=');
    return [name, value.join('=')];
  }),
);

const Marker = '\u25a0';
const OutcomeWords = {
  written: (names) => `Found and written: ${names.join(', ')}.`,
  none: () => 'No music in it.',
  damaged: () => 'The download file is damaged: nothing to save.',
};

const failures = [];
function fail(what) {
  failures.push(what);
  console.log(`FAILED: ${what}`);
}
function expectEqual(actual, expected, what) {
  if (actual !== expected) fail(`${what}: ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}
function expectTrue(condition, what) {
  if (!condition) fail(what);
}
function skip(why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(77);
}

function findChromium() {
  if (options.chromium) return options.chromium;
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  return null;
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'sonorift-page-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

function run(command, args, settings = {}) {
  const result = spawnSync(command, args, { maxBuffer: 1 << 30, ...settings });
  if (result.error) throw result.error;
  return result;
}

// The page, as a user unpacks it from its zip.
function unpackPage() {
  const dir = path.join(scratch, 'unpacked');
  const unzip = run('unzip', ['-q', options.zip, '-d', dir]);
  if (unzip.status !== 0) throw new Error(`unzip ${options.zip}: ${unzip.stderr}`);
  const [top] = fs.readdirSync(dir);
  return path.join(dir, top);
}

// Writes the cases of the table into a folder of their own; the case of
// real packages only where asked for.
function writeCases({ real = true } = {}) {
  const dir = fs.mkdtempSync(path.join(scratch, 'cases-'));
  const reals = real ? [options['real-packages'], options['real-uz']] : ['-', '-'];
  const written = run(options['write-cases'], [dir, ...reals]);
  process.stdout.write(written.stdout);
  if (written.status !== 0) throw new Error(`write_page_cases: ${written.stderr}`);
  return dir;
}

// A package of that many millions of bytes, its module at its start.
function packageOfSize(megabytes) {
  const file = path.join(fs.mkdtempSync(path.join(scratch, 'large-')), `Package of ${megabytes} MB.umx`);
  const written = run(options['write-cases'], ['--of-size', String(megabytes), file]);
  if (written.status !== 0) throw new Error(`write_page_cases: ${written.stderr}`);
  return file;
}

function readTable(dir) {
  return fs
    .readFileSync(path.join(dir, 'cases.tsv'), 'utf8')
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => {
      const [name, ...files] = line.split('\t');
      return {
        name,
        files: files.map((entry) => {
          const at = entry.lastIndexOf(':');
          return { name: entry.slice(0, at), outcome: entry.slice(at + 1) };
        }),
      };
    });
}

// The native tool's run on a file, in a folder of its own: its console,
// status and the files it wrote beside the package.
function nativeRun(file) {
  const dir = fs.mkdtempSync(path.join(scratch, 'native-'));
  const name = path.basename(file);
  fs.linkSync(file, path.join(dir, name));
  const result = run(options.tool, [name], { cwd: dir, env: { ...process.env, LC_ALL: 'C' } });
  const written = fs
    .readdirSync(dir)
    .filter((entry) => entry !== name)
    .sort()
    .map((entry) => ({ name: entry, bytes: fs.readFileSync(path.join(dir, entry)) }));
  return { console: result.stdout, status: result.status, written };
}

function nativeOutcome(native) {
  if (native.status === 0) return native.written.length > 0 ? 'written' : 'none';
  if (native.status === 1 && native.console.toString('latin1').endsWith('The compressed package is damaged.')) {
    return 'damaged';
  }
  return `failed with status ${native.status}`;
}

// The console's bytes from the page's text: the marker put back as the
// byte 0xFE, the rest in UTF-8; and with the failure report's location,
// which differs from build to build, made one.
function consoleBytes(text) {
  const parts = [];
  text.split(Marker).forEach((part, i) => {
    if (i > 0) parts.push(Buffer.from([0xfe]));
    parts.push(Buffer.from(part, 'utf8'));
  });
  return Buffer.concat(parts);
}
function comparable(bytes) {
  return bytes.toString('latin1').replace(/ at [0-9A-F]{8}\.\r\n/g, ' at ########.\r\n');
}

async function launch(chromium, contextOptions = {}) {
  const browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ acceptDownloads: true, ...contextOptions });
  return { browser, context };
}

async function openPage(context, pageDir) {
  const page = await context.newPage();
  page.on('pageerror', (error) => fail(`the page threw: ${error.message}`));
  await page.goto(pathToFileURL(path.join(pageDir, 'index.html')).href);
  await page.waitForSelector('body[data-ready]', { timeout: 30000 });
  return page;
}

// What the page shows of the run of the file named name, without saving
// its downloads: its console, its outcome and how many it offers.
function runShown(page, name) {
  return page.$eval(`[data-run="${name}"]`, (element) => ({
    console: element.querySelector('[data-run-console]').textContent,
    outcome: element.querySelector('[data-run-outcome]').textContent,
    links: element.querySelectorAll('a[download]').length,
  }));
}

function endedRuns(page) {
  return page.evaluate(() => document.querySelectorAll('[data-run][data-run-ended]').length);
}

async function waitForRuns(page, count, timeout = 120000) {
  await page.waitForFunction((n) => document.querySelectorAll('[data-run][data-run-ended]').length >= n, count, {
    timeout,
    polling: 100,
  });
}

// What the page shows of each run, and its downloads, saved.
async function pageRuns(page) {
  const runs = [];
  for (const item of await page.$$('[data-run]')) {
    const shown = await item.evaluate((element) => ({
      name: element.dataset.run,
      console: element.querySelector('[data-run-console]').textContent,
      outcome: element.querySelector('[data-run-outcome]').textContent,
    }));
    shown.downloads = [];
    for (const link of await item.$$('a[download]')) {
      const name = await link.getAttribute('download');
      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
      const saved = path.join(fs.mkdtempSync(path.join(scratch, 'download-')), 'saved');
      await download.saveAs(saved);
      shown.downloads.push({ name, bytes: fs.readFileSync(saved) });
      fs.rmSync(saved);
    }
    runs.push(shown);
  }
  return runs;
}

// A run on the page against the native tool's on the same file: the
// console byte for byte, the outcome, and each download's name and bytes.
function expectAsNative(shown, native, expected, what) {
  expectEqual(nativeOutcome(native), expected, `${what}: the native tool's outcome`);
  expectEqual(comparable(consoleBytes(shown.console)), comparable(native.console), `${what}: the console`);
  const names = native.written.map((file) => file.name);
  if (expected === 'written') {
    expectEqual(shown.outcome, OutcomeWords.written(names), `${what}: the outcome`);
    expectEqual(shown.downloads.map((file) => file.name).join('|'), names.join('|'), `${what}: the downloads`);
    for (const file of native.written) {
      const saved = shown.downloads.find((download) => download.name === file.name);
      expectTrue(saved && saved.bytes.equals(file.bytes), `${what}: ${file.name} is not the native tool's, byte for byte`);
    }
  } else {
    expectEqual(shown.outcome, OutcomeWords[expected] ? OutcomeWords[expected]() : '', `${what}: the outcome`);
    expectEqual(shown.downloads.length, 0, `${what}: the downloads offered`);
  }
}

const Tests = {
  // Every case of the table, a page each, the browser offline; every
  // request the page makes is one of its own files or its worker's.
  async cases(chromium, pageDir) {
    const dir = writeCases();
    const { browser, context } = await launch(chromium);
    await context.setOffline(true);
    const requests = [];
    context.on('request', (request) => requests.push(request.url()));
    for (const testCase of readTable(dir)) {
      console.log(`case: ${testCase.name}`);
      const page = await openPage(context, pageDir);
      await page.setInputFiles('#files', testCase.files.map((file) => path.join(dir, file.name)));
      await waitForRuns(page, testCase.files.length);
      const shown = await pageRuns(page);
      expectEqual(shown.map((item) => item.name).join('|'), testCase.files.map((file) => file.name).join('|'),
        `${testCase.name}: the runs shown`);
      testCase.files.forEach((file, i) => {
        if (shown[i]) expectAsNative(shown[i], nativeRun(path.join(dir, file.name)), file.outcome, `${testCase.name}, ${file.name}`);
      });
      if (testCase.files.length === 3) {
        const screenshot = path.join(options.out, 'page-after-runs.png');
        await page.screenshot({ path: screenshot, fullPage: true });
        console.log(`the page after its runs: ${screenshot}`);
      }
      await page.close();
    }
    const own = pathToFileURL(pageDir).href + '/';
    const elsewhere = requests.filter((url) => !url.startsWith(own) && !url.startsWith('blob:'));
    expectEqual(elsewhere.join(' '), '', 'requests beyond the page\u2019s own files');
    // Chromium has WebAssembly's SIMD: the page loads the build with its kernel.
    expectTrue(requests.includes(`${own}sonorift.js`) && !requests.includes(`${own}sonorift-portable.js`),
      'the page did not load the SIMD build alone in a browser with SIMD');
    console.log(`${requests.length} requests, each for the page's own files or its worker`);
    await browser.close();
  },

  // The page from a web server that serves its folder as it stands: the
  // same runs, and no request beyond the page's own files.
  async served(chromium, pageDir) {
    const dir = writeCases({ real: false });
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
    const server = http.createServer((request, response) => {
      const file = path.join(pageDir, path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)));
      if (!file.startsWith(pageDir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      response.end(fs.readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const own = `http://127.0.0.1:${server.address().port}/`;
    const { browser, context } = await launch(chromium);
    const requests = [];
    context.on('request', (request) => requests.push(request.url()));
    const page = await context.newPage();
    page.on('pageerror', (error) => fail(`the page threw: ${error.message}`));
    await page.goto(`${own}index.html`);
    await page.waitForSelector('body[data-ready]', { timeout: 30000 });
    const [testCase] = readTable(dir).filter((entry) => /three files/.test(entry.name));
    await page.setInputFiles('#files', testCase.files.map((file) => path.join(dir, file.name)));
    await waitForRuns(page, testCase.files.length);
    const shown = await pageRuns(page);
    testCase.files.forEach((file, i) => {
      expectAsNative(shown[i], nativeRun(path.join(dir, file.name)), file.outcome, `served, ${file.name}`);
    });
    const elsewhere = requests.filter((url) => !url.startsWith(own) && !url.startsWith('blob:'));
    expectEqual(elsewhere.join(' '), '', 'requests beyond the page\u2019s own files');
    await browser.close();
    server.close();
  },

  // A player's own ways in: the file button reached and pressed with the
  // keyboard alone, and files dropped on the page.
  async by_hand(chromium, pageDir) {
    const dir = writeCases({ real: false });
    const { browser, context } = await launch(chromium);
    const page = await openPage(context, pageDir);
    // The button is the first thing the Tab key reaches, with its label.
    await page.keyboard.press('Tab');
    expectEqual(await page.evaluate(() => document.activeElement.id), 'files', 'the first stop of the Tab key');
    expectEqual(await page.evaluate(() => document.activeElement.labels[0]?.textContent), 'Choose packages',
      'the file button\u2019s label');
    const picked = path.join(dir, 'Song-it.umx');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Space')]);
    expectTrue(chooser.isMultiple(), 'the file button takes several files');
    await chooser.setFiles([picked]);
    await waitForRuns(page, 1);
    // Two files dropped at once on the page.
    const dropped = ['Song-xm.umx', 'Download-5678.umx.uz'];
    const files = dropped.map((name) => ({ name, bytes: fs.readFileSync(path.join(dir, name)).toString('base64') }));
    await page.evaluate((given) => {
      const transfer = new DataTransfer();
      for (const file of given) {
        const bytes = Uint8Array.from(atob(file.bytes), (character) => character.charCodeAt(0));
        transfer.items.add(new File([bytes], file.name));
      }
      document.body.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, files);
    await waitForRuns(page, 3);
    const shown = await pageRuns(page);
    expectEqual(shown.map((run) => run.name).join('|'), ['Song-it.umx', ...dropped].join('|'), 'the runs shown');
    ['Song-it.umx', ...dropped].forEach((name, i) => {
      if (shown[i]) expectAsNative(shown[i], nativeRun(path.join(dir, name)), 'written', `by hand, ${name}`);
    });
    await browser.close();
  },

  // A browser without WebAssembly's SIMD gets the portable build, which
  // gives what the native tool gives as well.
  async portable(chromium, pageDir) {
    const dir = writeCases({ real: false });
    const { browser, context } = await launch(chromium);
    await context.addInitScript(() => {
      // The page's probe is the one module of 31 bytes it validates.
      const validate = WebAssembly.validate;
      WebAssembly.validate = (bytes) => (bytes.length === 31 ? false : validate(bytes));
    });
    const requests = [];
    context.on('request', (request) => requests.push(path.basename(new URL(request.url()).pathname)));
    for (const testCase of readTable(dir).filter((entry) => /download file|three files/.test(entry.name))) {
      console.log(`case: ${testCase.name}`);
      const page = await openPage(context, pageDir);
      await page.setInputFiles('#files', testCase.files.map((file) => path.join(dir, file.name)));
      await waitForRuns(page, testCase.files.length);
      const shown = await pageRuns(page);
      testCase.files.forEach((file, i) => {
        expectAsNative(shown[i], nativeRun(path.join(dir, file.name)), file.outcome, `${testCase.name}, ${file.name}`);
      });
      await page.close();
    }
    expectTrue(requests.includes('sonorift-portable.js'), 'the portable build was not loaded');
    expectTrue(!requests.includes('sonorift.js'), 'the SIMD build was loaded in a browser without SIMD');
    await browser.close();
  },

  // The page answers while a run of 100 MB copies its module, a dot a
  // chunk, and the dots show as they come.
  async responsive(chromium, pageDir) {
    const file = packageOfSize(100);
    const { browser, context } = await launch(chromium);
    const page = await openPage(context, pageDir);
    await page.evaluate(() => {
      window.clicksAnswered = 0;
      document.querySelector('h1').addEventListener('click', () => ++window.clicksAnswered);
    });
    await page.setInputFiles('#files', [file]);
    const latencies = [];
    const dots = [];
    while ((await endedRuns(page)) === 0) {
      const start = performance.now();
      await page.click('h1');
      latencies.push(performance.now() - start);
      dots.push(await page.$eval('[data-run-console]', (element) => (element.textContent.match(/\./g) || []).length));
    }
    const during = latencies.slice(0, -1);
    const sorted = [...during].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    console.log(`clicks during the run: ${during.map((ms) => ms.toFixed(0)).join(' ')} ms; median ${median?.toFixed(0)} ms`);
    expectTrue(during.length >= 3, `only ${during.length} clicks fell within the run: it is too short to tell`);
    expectTrue(median < 200, `the page answered clicks in ${median?.toFixed(0)} ms (median), not within 200 ms`);
    expectEqual(await page.evaluate(() => window.clicksAnswered), latencies.length, 'clicks answered');
    const [shown] = await pageRuns(page);
    const finalDots = (shown.console.match(/\./g) || []).length;
    expectTrue(dots.some((count) => count > 0 && count < finalDots),
      `no dots showed before the run ended (seen: ${dots.join(' ')} of ${finalDots})`);
    expectAsNative(shown, nativeRun(file), 'written', 'a package of 100 MB');
    await browser.close();
  },

  async large(chromium, pageDir) {
    const file = packageOfSize(300);
    const { browser, context } = await launch(chromium);
    const page = await openPage(context, pageDir);
    const start = performance.now();
    await page.setInputFiles('#files', [file]);
    await waitForRuns(page, 1, 240000);
    console.log(`a package of 300 MB: run in ${((performance.now() - start) / 1000).toFixed(1)} s`);
    const [shown] = await pageRuns(page);
    expectAsNative(shown, nativeRun(file), 'written', 'a package of 300 MB');
    await browser.close();
  },

  // A file gone from the disk by its turn ends its run with a line that
  // says so, and the next file still runs.
  async unreadable(chromium, pageDir) {
    const first = packageOfSize(100);
    const dir = writeCases({ real: false });
    const victim = path.join(scratch, 'Gone.umx');
    fs.copyFileSync(path.join(dir, 'Song-it.umx'), victim);
    const after = path.join(dir, 'Song-s3m.umx');
    const { browser, context } = await launch(chromium);
    const page = await openPage(context, pageDir);
    await page.setInputFiles('#files', [first, victim, after]);
    fs.rmSync(victim);
    await waitForRuns(page, 3);
    expectEqual(await endedRuns(page), 3, 'runs ended');
    const gone = await runShown(page, 'Gone.umx');
    expectTrue(/^The browser could not read this file \(\w+\): nothing to save\.$/.test(gone.outcome),
      `the outcome of a file gone: ${JSON.stringify(gone.outcome)}`);
    expectTrue(gone.console.endsWith('I/O error 29.'), `the console of a file gone: ${JSON.stringify(gone.console)}`);
    expectEqual(gone.links, 0, 'downloads offered for a file gone');
    await page.$eval('[data-run="Package of 100 MB.umx"]', (element) => element.remove());
    await page.$eval('[data-run="Gone.umx"]', (element) => element.remove());
    const [next] = await pageRuns(page);
    expectAsNative(next, nativeRun(after), 'written', 'the file after one gone');
    await browser.close();
  },

  // Memory that runs out for the music ends the run with a line that says
  // so, offers nothing, and the next file still runs. The worker is made
  // to run out at 8 MB: its arrays of more are refused, as a browser
  // refuses them when its memory runs out.
  async out_of_memory(chromium, pageDir) {
    const first = packageOfSize(100);
    const dir = writeCases({ real: false });
    const after = path.join(dir, 'Song-xm.umx');
    const { browser, context } = await launch(chromium);
    const page = await openPage(context, pageDir);
    await page.evaluate(() => {
      const original = sonoriftWorker.toString();
      const limited = `(createProgram) => {
        const Limit = 8 << 20;
        const Real = Uint8Array;
        self.Uint8Array = class extends Real {
          constructor(...args) {
            if (typeof args[0] === 'number' && args[0] > Limit) throw new RangeError('Array buffer allocation failed');
            super(...args);
          }
        };
        (${original})(createProgram);
      }`;
      // The page builds its worker from this function's text.
      // eslint-disable-next-line no-global-assign
      sonoriftWorker = { toString: () => limited };
    });
    await page.setInputFiles('#files', [first, after]);
    await waitForRuns(page, 2);
    const full = await runShown(page, 'Package of 100 MB.umx');
    expectEqual(full.outcome, 'The browser has no memory left for this file\u2019s music: nothing to save.',
      'the outcome of a run out of memory');
    expectTrue(full.console.endsWith('I/O error 51.'), `the console of a run out of memory: ${JSON.stringify(full.console.slice(-200))}`);
    expectEqual(full.links, 0, 'downloads offered for a run out of memory');
    await page.$eval('[data-run="Package of 100 MB.umx"]', (element) => element.remove());
    const [next] = await pageRuns(page);
    expectAsNative(next, nativeRun(after), 'written', 'the file after a run out of memory');
    await browser.close();
  },
};

async function main() {
  const test = Tests[options.test];
  if (!test) throw new Error(`no test named ${JSON.stringify(options.test)}: ${Object.keys(Tests).join(', ')}`);
  if (!findChromium()) skip('chromium is not installed (nor named by CHROMIUM)');
  let playwright;
  try {
    playwright = await import('playwright-core');
  } catch {
    skip('playwright-core is not installed: npm ci in tests/browser');
  }
  await test(playwright.chromium, unpackPage());
  if (failures.length > 0) {
    console.log(`${failures.length} failed`);
    process.exit(1);
  }
  console.log(`passed: ${options.test}`);
}

main().catch((error) => {
  console.log(`FAILED: ${error.stack || error}`);
  process.exit(1);
});
