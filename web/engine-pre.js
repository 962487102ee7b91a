// Joined to the front of vorel.js (emcc --pre-js). The engine reads its
// commands as lines, from std::cin, which the C++ side fills from
// vorel_input(). Here the lines come from the page's postMessage (vorel.js
// running as a web worker) or from node's standard input; the engine's
// output goes back the same way, one message per line.
(function () {
  // The search threads' own workers load this file too: they take no input.
  if (Module['ENVIRONMENT_IS_PTHREAD']) return;

  var pending = [];
  var ready = false;
  function send(line) {
    if (line === null) Module['_vorel_input'](0);
    else Module['ccall']('vorel_input', null, ['string'], [line]);
  }
  function take(line) {
    if (ready) send(line);
    else pending.push(line);
  }
  var initialized = Module['onRuntimeInitialized'];
  Module['onRuntimeInitialized'] = function () {
    ready = true;
    pending.splice(0).forEach(send);
    if (initialized) initialized();
  };

  if (typeof importScripts === 'function') {
    // A web worker: a message may hold several lines.
    Module['print'] = function (line) { postMessage(line); };
    Module['printErr'] = function (line) { postMessage(line); };
    self.onmessage = function (e) {
      String(e.data).split('\n').forEach(function (line) { take(line.replace(/\r$/, '')); });
    };
  } else if (typeof process === 'object' && process.argv.length <= 2) {
    // node with no command on its command line: UCI on standard input.
    var rest = '';
    process.stdin.setEncoding('utf8');
    process.stdin.on('data', function (chunk) {
      var lines = (rest + chunk).split('\n');
      rest = lines.pop();
      lines.forEach(take);
    });
    process.stdin.on('end', function () {
      if (rest) take(rest);
      take(null);
    });
  }
})();
