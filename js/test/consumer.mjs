// SPDX-License-Identifier: MIT
// A program of a package user, an ES module: run from a folder where the
// packed tarball was installed, it imports ruvedaz from node_modules by its
// name and runs the known-answer check (the header's path is its argument).
import * as rz from 'ruvedaz';

import { checkKnownAnswers } from './known_answer_check.mjs';

console.log(checkKnownAnswers(rz, process.argv[2]));
