// The worker: runs the program on one file at a time, as a console runs it
// on one package, and tells the page what it said and wrote. The page
// builds the worker from this function's text and the program's
// (sonoriftProgram), so that it runs from the disk as from a web host.
function sonoriftWorker(createProgram) {
  // Error numbers of emscripten's C library.
  const EIO = 29;
  const ENOSPC = 51;
  // A device number of the worker's own, for the console.
  const ConsoleDevice = 200;

  // One run of the program on file: its console sent to the page a write
  // at a time, as it comes; then its status, the files it wrote, and what
  // kept the browser from the run, if anything did.
  async function run(file) {
    const hindrance = { unreadable: null, outOfMemory: false };
    const program = await createProgram({
      noInitialRun: true,
      thisProgram: 'Sonorift',
      print() {},
      printErr() {},
    });
    const FS = program.FS;
    sendConsoleToPage(FS);
    // The file is read where it lies; what the program writes stays in
    // memory until it is handed over.
    FS.mkdir('/package');
    FS.mount(FS.filesystems.WORKERFS, { files: [file] }, '/package');
    readPickedFile(FS, hindrance);
    reportWritesMemoryRefuses(FS, hindrance);
    // The output goes beside the package's name, as on a disk: a folder
    // in memory, in which the package's name leads to the file itself.
    FS.mkdir('/music');
    FS.chdir('/music');
    FS.symlink(`/package/${file.name}`, file.name);

    let status = null;
    let stopped = null;
    try {
      status = program.callMain([file.name]);
    } catch (error) {
      // The program stopped without its own report: the browser ended it.
      stopped = String(error && error.message ? error.message : error);
    }
    return {
      status,
      stopped,
      unreadable: hindrance.unreadable,
      outOfMemory: hindrance.outOfMemory,
      // A run that failed may have left part of a file: that is no music.
      written: status === 0 ? writtenFiles(FS, file.name) : [],
    };
  }

  function sendConsoleToPage(FS) {
    const device = FS.makedev(ConsoleDevice, 0);
    FS.registerDevice(device, {
      open() {},
      close() {},
      read() {
        throw new FS.ErrnoError(EIO);
      },
      write(stream, buffer, offset, length) {
        // buffer is the program's memory, as signed bytes.
        const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length).slice();
        postMessage({ type: 'console', bytes }, [bytes.buffer]);
        return length;
      },
    });
    FS.mkdev('/dev/page-console', device);
    // Standard output is the lowest descriptor free once it is closed.
    FS.close(FS.getStream(1));
    FS.open('/dev/page-console', 1);
  }

  // The file's bytes, read where they lie as the program asks for them. A
  // slice costs a round trip to the browser's own process: a handle read
  // in order is read ahead, up to 16 MiB at a time (a quarter of the time
  // of the program's 256 KiB a read). Any other read, such as a check's
  // look past the bytes at hand, is read as asked, and leaves the bytes
  // read ahead for the reads in order that follow it.
  const ReadAhead = 16 << 20;

  // A file the browser can no longer read (changed or gone since it was
  // picked) gives the program a failed read, which it reports, and so does
  // a slice that gives less than the file held.
  function readPickedFile(FS, hindrance) {
    const reader = new FileReaderSync();
    const slice = (file, start, end) => {
      let bytes;
      try {
        bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(start, end)));
      } catch (error) {
        hindrance.unreadable = error && error.name ? error.name : String(error);
        throw new FS.ErrnoError(EIO);
      }
      if (bytes.length !== end - start) {
        hindrance.unreadable = 'a read that came back short';
        throw new FS.ErrnoError(EIO);
      }
      return bytes;
    };
    FS.filesystems.WORKERFS.stream_ops.read = (stream, buffer, offset, length, position) => {
      const size = stream.node.size;
      if (position >= size) return 0;
      const end = Math.min(size, position + length);
      const inOrder = position === (stream.nextInOrder || 0);
      const held = stream.held;
      if (held && position >= held.start && end <= held.start + held.bytes.length) {
        buffer.set(held.bytes.subarray(position - held.start, end - held.start), offset);
      } else if (inOrder) {
        const through = Math.min(size, position + Math.max(length, ReadAhead));
        stream.held = { start: position, bytes: slice(stream.node.contents, position, through) };
        buffer.set(stream.held.bytes.subarray(0, end - position), offset);
      } else {
        buffer.set(slice(stream.node.contents, position, end), offset);
      }
      if (inOrder) stream.nextInOrder = end;
      return end - position;
    };
  }

  // Memory that runs out for the output is a full disk to the program.
  function reportWritesMemoryRefuses(FS, hindrance) {
    const ops = FS.filesystems.MEMFS.ops_table.file.stream;
    const write = ops.write;
    ops.write = (...args) => {
      try {
        return write(...args);
      } catch (error) {
        if (!(error instanceof RangeError)) throw error;
        hindrance.outOfMemory = true;
        throw new FS.ErrnoError(ENOSPC);
      }
    };
  }

  // The files the run left beside the package's name, each as a Blob.
  function writtenFiles(FS, packageName) {
    const written = [];
    for (const name of FS.readdir('/music')) {
      if (name === '.' || name === '..' || name === packageName) continue;
      const node = FS.lookupPath(`/music/${name}`).node;
      if (!FS.isFile(node.mode)) continue;
      const bytes = node.contents ? node.contents.subarray(0, node.usedBytes) : new Uint8Array(0);
      written.push({ name, blob: new Blob([bytes]) });
    }
    return written;
  }

  self.onmessage = async (event) => {
    let outcome;
    try {
      outcome = await run(event.data.file);
    } catch (error) {
      outcome = { status: null, stopped: String(error && error.message ? error.message : error), written: [] };
    }
    postMessage({ type: 'done', ...outcome });
  };
}
