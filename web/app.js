// The page: a board to play Vorel from either side (at full strength or at a
// chosen rating) or to analyse any position at full strength, the engine's
// lines with their scores, FEN and PGN in and out.
import { Chessboard, COLOR, INPUT_EVENT_TYPE } from './lib/cm-chessboard/src/Chessboard.js';
import { Markers, MARKER_TYPE } from './lib/cm-chessboard/src/extensions/markers/Markers.js';
import { Chess } from './lib/chess.js/chess.js';
import { Engine, parseInfo, threaded } from './engine.js';

const $ = (id) => document.getElementById(id);
const page = {
  game: new Chess(),
  startFen: new Chess().fen(),
  mode: 'play',
  person: 'w',
  searching: null,     // 'move' or 'analysis' while a search runs
  lines: [],           // the latest info of each MultiPV line
  lastInfo: null,
  replies: 0,          // engine moves played on the board
  animating: 0,        // board updates still moving pieces
  firstReplyMs: null,  // from the page's start to the engine's first move on the board
  elo: null,           // the "UCI_Elo" range the engine announced: { min, max }, or null
};
window.vorelPage = page;

const board = new Chessboard($('board'), {
  position: page.game.fen(),
  assetsUrl: 'lib/cm-chessboard/assets/',
  extensions: [{ class: Markers }],
});

const engine = new Engine();
page.engine = engine;
let stopped = null;  // resolves when the running search has answered "bestmove"

function status(text) { $('status').textContent = text; }

function gameOverText() {
  const g = page.game;
  if (g.isCheckmate()) return `Checkmate: ${g.turn() === 'w' ? 'Black' : 'White'} wins`;
  if (g.isStalemate()) return 'Draw by stalemate';
  if (g.isInsufficientMaterial()) return 'Draw: insufficient material';
  if (g.isThreefoldRepetition()) return 'Draw by repetition';
  if (g.isDraw()) return 'Draw by the fifty-move rule';
  return null;
}

function uciMoves() {
  return page.game.history({ verbose: true }).map((m) => m.from + m.to + (m.promotion || ''));
}

function showBoard(animated = true) {
  // The board takes no input while a piece moves: tests wait for that too.
  page.animating++;
  board.setPosition(page.game.fen(), animated).finally(() => { page.animating--; });
  board.removeMarkers(MARKER_TYPE.square);
  const last = page.game.history({ verbose: true }).pop();
  if (last) {
    board.addMarker(MARKER_TYPE.square, last.from);
    board.addMarker(MARKER_TYPE.square, last.to);
  }
  $('fen').value = page.game.fen();
}

async function stopSearch() {
  if (!page.searching) return;
  const done = stopped;
  page.searching = page.searching === 'move' ? 'cancelled' : page.searching;
  engine.send('stop');
  await done;
}

// The rating the engine plays at, or null for full strength. The field is
// held to the range the engine announced.
function playingElo() {
  if (!page.elo || $('strength').value !== 'rating') return null;
  const typed = Math.round(Number($('elo').value));
  const elo = Math.min(page.elo.max, Math.max(page.elo.min, Number.isFinite(typed) ? typed : page.elo.max));
  $('elo').value = String(elo);
  return elo;
}

// Strength is set before every search: the chosen rating for the engine's
// moves, full strength for analysis (which the engine also keeps at full
// strength for "go infinite" by itself).
function sendStrength(kind) {
  if (!page.elo) return;
  const elo = kind === 'move' ? playingElo() : null;
  engine.send(`setoption name UCI_LimitStrength value ${elo !== null}`);
  if (elo !== null) engine.send(`setoption name UCI_Elo value ${elo}`);
}

async function search(kind) {
  await stopSearch();
  page.lines = [];
  page.lastInfo = null;
  renderLines();
  if (gameOverText()) return;
  engine.send(`setoption name MultiPV value ${kind === 'analysis' ? $('multipv').value : 1}`);
  sendStrength(kind);
  engine.send(`position fen ${page.startFen}${page.game.history().length ? ' moves ' + uciMoves().join(' ') : ''}`);
  page.searching = kind;
  page.searchFen = page.game.fen();
  stopped = engine.waitFor((l) => l.startsWith('bestmove'), 24 * 3600 * 1000);
  engine.send(kind === 'analysis' ? 'go infinite' : `go movetime ${$('movetime').value}`);
}

function engineMoved(line) {
  const kind = page.searching;
  page.searching = null;
  if (kind !== 'move') return;
  const uci = line.split(' ')[1];
  try {
    page.game.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] });
  } catch {
    status(`Engine answered ${uci}, which is no legal move here`);
    return;
  }
  page.replies++;
  if (page.firstReplyMs === null) page.firstReplyMs = performance.now();
  showBoard();
  afterMove();
}

function afterMove() {
  const over = gameOverText();
  if (over) {
    status(over);
    return;
  }
  const turn = page.game.turn() === 'w' ? 'White' : 'Black';
  if (page.mode === 'analyse') {
    status(`Analysing: ${turn} to move`);
    search('analysis');
  } else if (page.game.turn() === page.person) {
    status(`Your move (${turn})`);
  } else {
    const elo = playingElo();
    status(elo === null ? 'Vorel is thinking…' : `Vorel (rating ${elo}) is thinking…`);
    search('move');
  }
}

// Scores from White's view, in pawns or as a mate.
function whiteScore(info, fen) {
  const sign = fen.split(' ')[1] === 'w' ? 1 : -1;
  if (!info.score) return { text: '?', cp: 0 };
  if (info.score.kind === 'mate') {
    const m = sign * info.score.value;
    return { text: `#${m}`, cp: m > 0 ? 10000 : -10000 };
  }
  const cp = sign * info.score.value;
  return { text: (cp > 0 ? '+' : '') + (cp / 100).toFixed(2), cp };
}

function sanLine(fen, pv) {
  const c = new Chess(fen);
  const out = [];
  for (const m of pv.slice(0, 14)) {
    let mv;
    try { mv = c.move({ from: m.slice(0, 2), to: m.slice(2, 4), promotion: m[4] }); } catch { break; }
    const n = c.moveNumber();
    out.push(mv.color === 'w' ? `${n}. ${mv.san}` : (out.length ? mv.san : `${n - 1}… ${mv.san}`));
  }
  return out.join(' ');
}

function renderLines() {
  const body = $('lines').tBodies[0];
  body.textContent = '';
  const fen = page.searchFen || page.game.fen();
  for (const info of page.lines) {
    if (!info) continue;
    const tr = body.insertRow();
    const s = whiteScore(info, fen);
    for (const text of [info.multipv, s.text + (info.score && info.score.bound ? '?' : ''), `${info.depth}/${info.seldepth}`, sanLine(fen, info.pv)])
      tr.insertCell().textContent = text;
  }
  const best = page.lines[0];
  const s = best ? whiteScore(best, fen) : { cp: 0, text: '0.0' };
  const share = 50 + 50 * Math.tanh(s.cp / 500);
  $('evalbar-white').style.height = `${share}%`;
  $('evalbar-text').textContent = s.text;
  if (best) {
    $('search-summary').textContent =
      `depth ${best.depth}, ${(best.nodes / 1e6).toFixed(2)} M nodes, ${Math.round((best.nps || 0) / 1000)} knodes/s`;
  }
}

engine.onLine((line) => {
  if (line.startsWith('bestmove')) {
    engineMoved(line);
    return;
  }
  const info = parseInfo(line);
  if (!info || !page.searching) return;
  page.lastInfo = info;
  page.lines[info.multipv - 1] = info;
  renderLines();
});

board.enableMoveInput((event) => {
  const yourTurn = page.mode === 'analyse' || (page.game.turn() === page.person && !page.searching);
  if (event.type === INPUT_EVENT_TYPE.moveInputStarted) {
    return yourTurn && !gameOverText() && page.game.moves({ square: event.squareFrom }).length > 0;
  }
  if (event.type === INPUT_EVENT_TYPE.validateMoveInput) {
    let move = null;
    try {
      move = page.game.move({ from: event.squareFrom, to: event.squareTo, promotion: $('promotion').value });
    } catch {
      return false;
    }
    // Castling, en passant and promotions change more than the two squares.
    setTimeout(() => { showBoard(false); afterMove(); });
    return move !== null;
  }
  return true;
});

async function newGame(color) {
  await stopSearch();
  page.game = new Chess();
  page.startFen = page.game.fen();
  page.person = color;
  $('mode').value = page.mode = 'play';
  board.setOrientation(color === 'w' ? COLOR.white : COLOR.black);
  engine.send('ucinewgame');
  showBoard();
  afterMove();
}

async function loadGame(make) {
  await stopSearch();
  let game;
  try {
    game = make();
  } catch (e) {
    status(`Not loaded: ${e.message}`);
    return false;
  }
  page.game = game;
  const start = new Chess();
  start.loadPgn(game.pgn());
  while (start.undo()) { /* back to the first position */ }
  page.startFen = start.fen();
  engine.send('ucinewgame');
  showBoard(false);
  return true;
}

$('new-white').onclick = () => newGame('w');
$('new-black').onclick = () => newGame('b');
$('flip').onclick = () => board.setOrientation(board.getOrientation() === COLOR.white ? COLOR.black : COLOR.white);
$('undo').onclick = async () => {
  await stopSearch();
  page.game.undo();
  if (page.mode === 'play' && page.game.turn() !== page.person) page.game.undo();
  showBoard();
  afterMove();
};
$('mode').onchange = async () => {
  page.mode = $('mode').value;
  if (page.mode === 'play') page.person = page.game.turn();
  await stopSearch();
  afterMove();
};
$('multipv').onchange = () => { if (page.mode === 'analyse') search('analysis'); };
// A new strength counts from the engine's next move.
$('strength').onchange = () => { $('elo').disabled = $('strength').value !== 'rating'; };
$('elo').onchange = () => { playingElo(); };
$('threads').onchange = async () => {
  await stopSearch();
  engine.send(`setoption name Threads value ${$('threads').value}`);
  if (page.mode === 'analyse') afterMove();
};
$('hash').onchange = async () => {
  await stopSearch();
  engine.send(`setoption name Hash value ${$('hash').value}`);
  if (page.mode === 'analyse') afterMove();
};
$('load-fen').onclick = async () => {
  const fen = $('fen').value.trim();
  if (await loadGame(() => new Chess(fen))) {
    $('mode').value = page.mode = 'analyse';
    afterMove();
  }
};
$('copy-fen').onclick = () => { $('fen').value = page.game.fen(); };
$('load-pgn').onclick = async () => {
  const text = $('pgn').value;
  if (await loadGame(() => { const g = new Chess(); g.loadPgn(text); return g; })) {
    $('mode').value = page.mode = 'analyse';
    afterMove();
  }
};
$('export-pgn').onclick = () => {
  page.game.header('Event', 'Vorel in the browser', 'Date', new Date().toISOString().slice(0, 10).replace(/-/g, '.'));
  $('pgn').value = page.game.pgn();
};

(async () => {
  const options = await engine.start();
  const maxThreads = options.Threads ? options.Threads.max : 1;
  $('threads').max = String(maxThreads);
  engine.send(`setoption name Hash value ${$('hash').value}`);
  const elo = options.UCI_Elo;
  if (options.UCI_LimitStrength && elo && Number.isFinite(elo.min) && Number.isFinite(elo.max)) {
    page.elo = { min: elo.min, max: elo.max };
    $('elo').min = String(elo.min);
    $('elo').max = String(elo.max);
    $('elo').value = String(Number.isFinite(Number(elo.default)) ? Number(elo.default) : elo.min);
    $('strength-note').textContent =
      `A rating from ${elo.min} to ${elo.max} for the engine's moves; analysis always runs at full strength.`;
  } else {
    $('strength').disabled = true;
    $('strength-note').textContent = 'This engine offers no strength levels: it plays at full strength.';
  }
  page.ready = true;
  page.readyMs = performance.now();
  $('engine-info').textContent = `${engine.name || 'Vorel'}: ${threaded
    ? `up to ${maxThreads} threads (shared memory)` : '1 thread (this page is not cross-origin isolated)'}`;
  showBoard(false);
  afterMove();
})().catch((e) => status(`The engine did not start: ${e.message}`));
