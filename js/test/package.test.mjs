// SPDX-License-Identifier: MIT
// The package as users get it: npm pack gives the listed files and nothing
// else; the tarball installs offline into a fresh folder, where a program
// of its own checks the six functions and the documented example runs;
// tsc --strict accepts the typed example against the installed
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
    'LICENSE', 'README.md', 'index.d.ts', 'index.js', 'inspector.html', 'package.json',
    'ruvedaz-simd.wasm', 'ruvedaz.wasm',
  ]);
  tarball = join(work, packed.filename);
});

const consumer = join(work, 'consumer');

test('the tarball installs offline into an empty folder and works there', () => {
  mkdirSync(consumer);
  writeFileSync(join(consumer, 'package.json'), JSON.stringify({ private: true, type: 'module' }));
  npm(['install', '--offline', '--no-save', tarball], consumer);
  assert.deepEqual(readdirSync(join(consumer, 'node_modules')).filter((n) => !n.startsWith('.')), ['ruvedaz']);
  for (const f of ['consumer.mjs', 'known_answers.mjs']) copyFileSync(join(here, f), join(consumer, f));
  const out = execFileSync(process.execPath, ['consumer.mjs', join(sourceDir, 'tests/vectors/known_answers.h')], {
    cwd: consumer,
    encoding: 'utf8',
  });
  assert.match(out, /all six functions give the known answers/);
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
      files: ['example.ts', ...Object.keys(expected)],
    }),
  );
  const r = spawnSync(process.execPath, [join(tools, 'typescript', 'bin', 'tsc'), '-p', consumer], { encoding: 'utf8' });
  const errors = {};
  for (const m of r.stdout.matchAll(/^(\S+?)\(\d+,\d+\): error (TS\d+)/gm)) {
    const file = m[1].split('/').pop();
    (errors[file] ??= []).push(m[2]);
  }
  assert.equal(errors['example.ts'], undefined, r.stdout);
  for (const [name, code] of Object.entries(expected))
    assert.deepEqual(errors[name], [code], `${name}: ${r.stdout}`);
});
