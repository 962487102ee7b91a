// The engine in a web worker, spoken to in UCI: one line per message each
// way. Where the page is cross-origin isolated (shared memory) the threaded
// build runs, otherwise the one-thread build.
export const threaded = typeof SharedArrayBuffer !== 'undefined' && self.crossOriginIsolated === true;

export class Engine {
  constructor() {
    this.url = threaded ? 'engine/vorel.js' : 'engine-st/vorel.js';
    this.worker = new Worker(this.url);
    this.listeners = new Set();
    this.worker.onmessage = (e) => {
      for (const fn of [...this.listeners]) fn(String(e.data));
    };
    this.worker.onerror = (e) => {
      for (const fn of [...this.listeners]) fn(`info string worker error: ${e.message || e}`);
    };
  }

  send(line) {
    this.worker.postMessage(line);
  }

  onLine(fn) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  // The first line that passes test, within ms milliseconds.
  waitFor(test, ms = 60000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => { off(); reject(new Error('engine timed out')); }, ms);
      const off = this.onLine((line) => {
        if (!test(line)) return;
        clearTimeout(timer);
        off();
        resolve(line);
      });
    });
  }

  // "uci" and "isready": the option list, with the limits of "Threads" and "Hash".
  async start() {
    const options = {};
    const off = this.onLine((line) => {
      const m = /^option name (.+?) type (\w+)(?: default (.*?))?(?: min (-?\d+) max (-?\d+))?$/.exec(line);
      if (m) options[m[1]] = { type: m[2], default: m[3], min: Number(m[4]), max: Number(m[5]) };
      const id = /^id name (.*)$/.exec(line);
      if (id) this.name = id[1];
    });
    const ok = this.waitFor((l) => l === 'uciok', 120000);
    this.send('uci');
    await ok;
    off();
    this.options = options;
    await this.ready();
    return options;
  }

  async ready() {
    const ok = this.waitFor((l) => l === 'readyok');
    this.send('isready');
    await ok;
  }
}

// One "info" line taken apart: depth, the line's number, score (from the
// side to move), nodes, speed and the moves.
export function parseInfo(line) {
  if (!line.startsWith('info ') || !line.includes(' pv ')) return null;
  const words = line.split(' ');
  const info = { multipv: 1 };
  for (let i = 1; i < words.length; i++) {
    const w = words[i];
    if (w === 'depth') info.depth = Number(words[++i]);
    else if (w === 'seldepth') info.seldepth = Number(words[++i]);
    else if (w === 'multipv') info.multipv = Number(words[++i]);
    else if (w === 'nodes') info.nodes = Number(words[++i]);
    else if (w === 'nps') info.nps = Number(words[++i]);
    else if (w === 'time') info.time = Number(words[++i]);
    else if (w === 'score') {
      const kind = words[++i];
      info.score = { kind, value: Number(words[++i]) };
      if (words[i + 1] === 'lowerbound' || words[i + 1] === 'upperbound') info.score.bound = words[++i];
    } else if (w === 'pv') {
      info.pv = words.slice(i + 1);
      break;
    }
  }
  return info;
}
