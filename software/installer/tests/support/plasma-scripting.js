// A stand-in for KDE Plasma's desktop scripting, for the tests of pinning: runs the script in
// SCRIPT against the panels and widgets of the JSON file STATE and writes them back. The script
// sees only the scripting objects that the launchers need (panels(), a panel's widgets(), a
// widget's type, currentConfigGroup, readConfig, writeConfig, reloadConfig) and print(); what it
// printed is the output. A script that uses anything else, or gives a value of the wrong type,
// fails: its error on standard error, exit status 1, the state unchanged.
//
// STATE: {"panels": [{"widgets": [{"type": "org.kde.plasma.icontasks",
//          "config": {"General": {"launchers": ["applications:a.desktop"]}}}]}]}
// A config group path is the key of "config", its names joined with "/". "launchers" is a
// string list, as in the task manager's configuration schema.
'use strict';
const fs = require('fs');
const vm = require('vm');

const [stateFile, scriptFile] = process.argv.slice(2);
const state = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
const script = fs.readFileSync(scriptFile, 'utf8');
let printed = '';

const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

function makeWidget(data) {
  data.config = data.config || {};
  let group = [];
  const groupKey = () => {
    if (group.length === 0)
      throw new Error('no config group chosen');
    return group.join('/');
  };
  return Object.freeze({
    get type() {
      return data.type;
    },
    get currentConfigGroup() {
      return group.slice();
    },
    set currentConfigGroup(value) {
      if (!Array.isArray(value) || value.some((name) => typeof name !== 'string'))
        throw new TypeError('currentConfigGroup takes an array of group names');
      group = value.slice();
    },
    readConfig(key, defaultValue) {
      const values = data.config[groupKey()];
      return values && key in values ? copy(values[key]) : defaultValue;
    },
    writeConfig(key, value) {
      if (key === 'launchers' &&
          (!Array.isArray(value) || value.some((entry) => typeof entry !== 'string')))
        throw new TypeError('launchers is a string list');
      const key_ = groupKey();
      data.config[key_] = data.config[key_] || {};
      data.config[key_][key] = copy(value);
      data.written = true;
    },
    reloadConfig() {
      data.reloaded = data.written === true;
    },
  });
}

function makePanel(data) {
  const widgets = (data.widgets || []).map(makeWidget);
  return Object.freeze({
    widgets(type) {
      return widgets.filter((widget) => type === undefined || widget.type === type);
    },
  });
}

const sandbox = vm.createContext({
  panels: () => (state.panels || []).map(makePanel),
  print: (message) => {
    printed += String(message) + '\n';
  },
});
try {
  vm.runInContext(script, sandbox, {filename: 'script.js', timeout: 10000});
} catch (error) {
  process.stderr.write(String(error && error.stack ? error.stack : error) + '\n');
  process.exit(1);
}
fs.writeFileSync(stateFile + '.new', JSON.stringify(state, null, 1));
fs.renameSync(stateFile + '.new', stateFile);
process.stdout.write(printed);
