// SPDX-License-Identifier: MIT
// The package as users get it: npm pack gives the listed files and nothing
// else; the tarball installs offline into a fresh folder, where a program
// of its own checks the six functions and the documented example runs;
// a CommonJS project made by npm init requires it and passes the same
// check; tsc --strict accepts the typed examples (ES and CommonJS) against the installed
// declarations and refuses each file of types/fail with the error it names.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { packageDir, sourceDir } from './support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = process.env.RUVEDAZ_JS_BUILD;
const tools = join(build, 'tools', 'node_modules');
const work = join(build, 'package-test');
const env = {
  ...process.env,
  npm_config_cache: join(build, 'npm-cache'),
  npm_config_update_notifier: 'false',
  npm_config_audit: 'false',
  npm_config_fund: 'false',
};

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const npm = (args, cwd) => execFileSync('npm', args, { cwd, env, encoding: 'utf8' });

let tarball;

test('npm pack lists the package files and nothing else', () => {
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', work], packageDir));
  const version = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8')).version;
  assert.equal(packed.name, 'ruvedaz');
  assert.equal(packed.version, version);
  assert.deepEqual(packed.files.map((f) => f.path).sort(), [
    'LICENSE', 'README.md', 'index.cjs', 'index.d.cts', 'index.d.ts', 'index.js', 'inspector-standalone.html',
    'inspector-worker.js', 'inspector.html', 'package.json', 'ruvedaz-simd.wasm', 'ruvedaz.wasm',
  ]);
  tarball = join(work, packed.filename);
});

test('package.json: license, home, repository, and the Node it is tested on', () => {
  const meta = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8'));
  assert.equal(meta.license, 'MIT');
  assert.match(meta.homepage, /^https:\/\//);
  assert.equal(meta.repository.type, 'git');
  assert.ok(meta.repository.url.startsWith(`git+${meta.homepage}`), meta.repository.url);
  // Declared from the major version the tests run on, and no earlier.
  assert.equal(meta.engines.node, `>=${process.versions.node.split('.')[0]}`);
  const readme = readFileSync(join(packageDir, 'README.md'), 'utf8');
  assert.ok(readme.includes(`(${meta.homepage}/docs/javascript.md)`), 'the README links to the documents');
  assert.doesNotMatch(readme, /@\w+@/);
});

const consumer = join(work, 'consumer');
const commonjs = join(work, 'commonjs');
const header = join(sourceDir, 'tests/vectors/known_answers.h');
const run = (file, cwd) => execFileSync(process.execPath, [file, header], { cwd, encoding: 'utf8' });

test('the tarball installs offline into an empty folder and works there', () => {
  mkdirSync(consumer);
  writeFileSync(join(consumer, 'package.json'), JSON.stringify({ private: true, type: 'module' }));
  npm(['install', '--offline', '--no-save', tarball], consumer);
  assert.deepEqual(readdirSync(join(consumer, 'node_modules')).filter((n) => !n.startsWith('.')), ['ruvedaz']);
  for (const f of ['consumer.mjs', 'known_answer_check.mjs', 'known_answers.mjs'])
    copyFileSync(join(here, f), join(consumer, f));
  assert.match(run('consumer.mjs', consumer), /all six functions give the known answers/);
});

test('a CommonJS project, as npm init makes it, requires the package and passes the same check', () => {
  mkdirSync(commonjs);
  npm(['init', '-y'], commonjs);
  assert.equal(JSON.parse(readFileSync(join(commonjs, 'package.json'), 'utf8')).type ?? 'commonjs', 'commonjs');
  npm(['install', '--offline', '--no-save', tarball], commonjs);
  for (const f of ['consumer.cjs', 'known_answer_check.mjs', 'known_answers.mjs'])
    copyFileSync(join(here, f), join(commonjs, f));
  assert.match(run('consumer.cjs', commonjs), /all six functions give the known answers/);
  // The example of docs/javascript.md for CommonJS.
  const doc = readFileSync(join(sourceDir, 'docs', 'javascript.md'), 'utf8');
  writeFileSync(join(commonjs, 'docs-example.js'), doc.slice(doc.indexOf('## CommonJS')).match(/```js\n([\s\S]*?)```/)[1]);
  assert.equal(run('docs-example.js', commonjs), 'hello\n');
});

test('the example of docs/javascript.md runs as it stands', () => {
  const doc = readFileSync(join(sourceDir, 'docs', 'javascript.md'), 'utf8');
  const example = doc.slice(doc.indexOf('## Example')).match(/```js\n([\s\S]*?)```/)[1];
  writeFileSync(join(consumer, 'docs-example.mjs'), example);
  const out = execFileSync(process.execPath, ['docs-example.mjs'], { cwd: consumer, encoding: 'utf8' });
  assert.equal(out, 'hello, world\nworld\ntrue\n');
});

// One tsc run over the example and every file of types/fail: errors in
// each of those, with the code it names, and none in the example.
test('tsc --strict: the typed example passes, the wrong programs fail', () => {
  copyFileSync(join(here, 'types', 'example.ts'), join(consumer, 'example.ts'));
  copyFileSync(join(here, 'types', 'example.cts'), join(consumer, 'example.cts'));
  const expected = {};
  for (const name of readdirSync(join(here, 'types', 'fail'))) {
    const src = readFileSync(join(here, 'types', 'fail', name), 'utf8');
    expected[name] = src.match(/expect: (TS\d+)/)[1];
    writeFileSync(join(consumer, name), src);
  }
  writeFileSync(
    join(consumer, 'tsconfig.json'),
    JSON.stringify({
      compilerOptions: {
        strict: true, noEmit: true, target: 'es2022', module: 'nodenext', moduleResolution: 'nodenext',
        lib: ['es2022', 'dom'], types: [],
      },
      files: ['example.ts', 'example.cts', ...Object.keys(expected)],
    }),
  );
  const r = spawnSync(process.execPath, [join(tools, 'typescript', 'bin', 'tsc'), '-p', consumer], { encoding: 'utf8' });
  const errors = {};
  for (const m of r.stdout.matchAll(/^(\S+?)\(\d+,\d+\): error (TS\d+)/gm)) {
    const file = m[1].split('/').pop();
    (errors[file] ??= []).push(m[2]);
  }
  assert.equal(errors['example.ts'], undefined, r.stdout);
  assert.equal(errors['example.cts'], undefined, r.stdout);
  for (const [name, code] of Object.entries(expected))
    assert.deepEqual(errors[name], [code], `${name}: ${r.stdout}`);
});
