// SPDX-License-Identifier: MIT
// ruvedaz for CommonJS. The package is an ES module that waits for its
// WebAssembly with a top-level await, which require() cannot wait for;
// require('ruvedaz') gives init() instead, which loads it once and resolves
// to the module with everything index.js exports:
//
//   const rz = await require('ruvedaz').init();
'use strict';

let loading = null;

/** Resolves to the package's ES module, loaded on the first call. */
exports.init = function init() {
  loading ??= import('./index.js');
  return loading;
};
