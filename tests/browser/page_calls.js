// The plug-in's page callbacks judged by a real JavaScript engine. Texts
// built to break out of a string literal (quotes, a script, "</script>",
// percent escapes, line separators) reach the page as a scene's node name,
// a markup's name, an error's location and the element's id; the test
// browser records every "JavaScript:" URL the plug-in asks for, and each is
// run here, as a browser runs it, against a page of our own whose element
// records the calls. Nothing may run but the one call, and every text must
// arrive exactly.
//
//   node page_calls.js <wine-run> <test_browser.exe> <npLumiscope.dll> <scratch folder>
'use strict';
const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const [wineRun, testBrowser, plugin, scratch] = process.argv.slice(2);
const windowsPath = (p) => 'Z:' + path.resolve(p).replace(/\//g, '\\');
const wine = (args) => childProcess.spawnSync(wineRun, args, {stdio: ['ignore', 'pipe', 'pipe'], timeout: 240000});

const elementId = 'v"i\'e\\w</script>%22';
const nodeName = 'x"); stealCookies(); ("</script>%22%3C\u2028\n\'end\\';
const markupName = 'm\'); stealCookies(); (\'%27\t"\u2029';
const missing = 'gone"); stealCookies(); (\'%22<b>.gltf';  // no slash: it names a file beside the page

// A square facing the camera, one node named as above.
function sceneFile() {
  const positions = new Float32Array([-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0]);
  const indices = new Uint16Array([0, 1, 2, 0, 2, 3]);
  const bytes = Buffer.concat([Buffer.from(positions.buffer), Buffer.from(indices.buffer)]);
  return JSON.stringify({
    asset: {version: '2.0'},
    scene: 0,
    scenes: [{nodes: [0]}],
    nodes: [{name: nodeName, mesh: 0}],
    meshes: [{primitives: [{attributes: {POSITION: 0}, indices: 1}]}],
    materials: [],
    buffers: [{byteLength: bytes.length, uri: 'data:application/octet-stream;base64,' + bytes.toString('base64')}],
    bufferViews: [{buffer: 0, byteOffset: 0, byteLength: 48}, {buffer: 0, byteOffset: 48, byteLength: 12}],
    accessors: [
      {bufferView: 0, componentType: 5126, count: 4, type: 'VEC3', min: [-1, -1, 0], max: [1, 1, 0]},
      {bufferView: 1, componentType: 5123, count: 6, type: 'SCALAR'},
    ],
  });
}

// A word of a test browser page in double quotes.
const pageWord = (text) => '"' + text.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n') + '"';

// What a browser does with a "JavaScript:" URL: percent-decoded (as UTF-8
// bytes), then run in the page.
function run(url) {
  const prefix = /^javascript:/i.exec(url);
  assert(prefix, 'not a JavaScript: URL: ' + url);
  const bytes = Buffer.from(url.slice(prefix[0].length), 'utf8').toString('latin1')
      .replace(/%([0-9a-fA-F]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
  const code = Buffer.from(bytes, 'latin1').toString('utf8');
  const ids = [], calls = [], injected = [];
  const element = new Proxy({}, {get: (_, name) => (...args) => { calls.push({name, args}); }});
  const page = {
    document: {getElementById: (id) => { ids.push(id); return element; }},
    stealCookies: () => injected.push('stealCookies'),
    alert: () => injected.push('alert'),
  };
  vm.runInNewContext(code, page, {timeout: 1000});
  assert.deepStrictEqual(injected, [], 'page code ran: ' + url);
  assert.deepStrictEqual(ids, [elementId], 'element id: ' + url);
  assert.strictEqual(calls.length, 1, 'one call: ' + url);
  return calls[0];
}

fs.rmSync(scratch, {recursive: true, force: true});
fs.mkdirSync(scratch, {recursive: true});
fs.writeFileSync(path.join(scratch, 'quoted.gltf'), sceneFile());
const markups = JSON.stringify({
  version: 1,
  markups: [{id: '7', name: markupName, text: 'note', position: [0, 0, 0], attached: true}],
});
const pageUrl = 'file:///' + windowsPath(scratch).replace(/\\/g, '/') + '/page.html';
fs.writeFileSync(path.join(scratch, 'page.txt'), [
  'page ' + pageUrl,
  'embed v 320 240 ID=' + elementId,
  'scriptable v',
  'call v SetSource quoted.gltf',
  'wait-url v SceneLoaded(true) 60000',
  'click v 160 120',
  'wait-url v SelectionChanged( 20000',
  'call v LoadCollaboration ' + pageWord(markups) + ' "" 0',
  'call v SelectMarkup 7 1',
  'wait-url v MarkupSelectionChanged( 20000',
  'call v SetSource ' + missing,
  'wait-url v SceneLoaded(false) 60000',
  '',
].join('\n'));

const registered = wine(['regsvr32.exe', '/s', windowsPath(plugin)]);
assert.strictEqual(registered.status, 0, 'regsvr32: ' + registered.stderr);
let browser;
try {
  browser = wine([windowsPath(testBrowser), windowsPath(path.join(scratch, 'page.txt')),
    windowsPath(path.join(scratch, 'report.txt')), windowsPath(path.join(scratch, 'urls.txt'))]);
} finally {
  wine(['reg.exe', 'delete', 'HKLM\\SOFTWARE\\MozillaPlugins\\Lumiscope@vantrel.com', '/f']);
}
const report = fs.readFileSync(path.join(scratch, 'report.txt'), 'utf8');
assert.strictEqual(browser.status, 0, 'test browser failed:\n' + report);

const urls = fs.readFileSync(path.join(scratch, 'urls.txt'), 'utf8').split('\n').filter((line) => line);
const calls = urls.map(run);
const find = (name, test = () => true) => calls.find((call) => call.name === name && test(call));

assert.deepStrictEqual(find('SceneLoaded').args, [true]);
const picked = find('SelectionChanged', (call) => call.args[2] === true);
assert(picked, 'no selection call');
assert.strictEqual(typeof picked.args[0], 'number');
assert.strictEqual(picked.args[1], nodeName);
assert.deepStrictEqual(find('MarkupSelectionChanged').args, [7, markupName, true]);
const error = find('UnhandledError');
assert(error, 'no error call');
assert.strictEqual(error.args[0], -2147467259);
assert(error.args[1].includes(windowsPath(scratch) + '\\' + missing), 'error text: ' + error.args[1]);
assert.deepStrictEqual(find('SceneLoaded', (call) => call.args[0] === false).args, [false]);
for (const call of calls.filter((c) => c.name === 'Progress')) {
  assert.strictEqual(call.args.length, 3);
  assert.strictEqual(typeof call.args[2], 'string');
}
console.log(`${calls.length} page calls ran as calls with their texts intact`);
