// Validates a glTF file with the glTF validator from the npm registry (set-up
// installs it under build/deps). Fails on any error or warning.
//   node validate_gltf.js VALIDATOR_FOLDER FILE
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require(path.resolve(process.argv[2]));
const file = process.argv[3];
validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {maxIssues: 100})
  .then((report) => {
    const issues = report.issues;
    for (const m of issues.messages) console.log(`${m.severity} ${m.code} ${m.pointer || ''}: ${m.message}`);
    console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ${issues.numInfos} infos`);
    process.exit(issues.numErrors === 0 && issues.numWarnings === 0 ? 0 : 1);
  })
  .catch((e) => {
    console.log(`${file}: could not be validated: ${e}`);
    process.exit(1);
  });
