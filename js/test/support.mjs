// SPDX-License-Identifier: MIT
// What the package's tests share: the package under test (the build tree's
// package/, which ctest names in RUVEDAZ_JS_PACKAGE), and the known answers
// of the C library's tests.
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { readKnownAnswers } from './known_answers.mjs';

export const packageDir = process.env.RUVEDAZ_JS_PACKAGE;
export const sourceDir = process.env.RUVEDAZ_SOURCE_DIR;
if (!packageDir || !sourceDir) throw new Error('RUVEDAZ_JS_PACKAGE and RUVEDAZ_SOURCE_DIR must be set (ctest sets them)');

export const rz = await import(pathToFileURL(join(packageDir, 'index.js')).href);

export const text = (s) => new TextEncoder().encode(s);
export const str = (b) => new TextDecoder('latin1').decode(b);

export const KNOWN = readKnownAnswers(join(sourceDir, 'tests/vectors/known_answers.h'));
