// The game's WebAssembly is inside this loader, as a data: URI, so that the
// page plays opened from the disk. The loader would fetch that URI as it
// fetches any other, a trip through the browser's network stack that kept
// the first frame waiting for tens of milliseconds after the page's load
// (and needed connect-src data:). It is decoded and compiled here instead,
// as soon as the game is created.
Module['instantiateWasm'] = function (imports, receiveInstance) {
    WebAssembly.instantiate(tryParseAsDataURI(wasmBinaryFile), imports).then(
        function (result) { receiveInstance(result.instance, result.module); },
        function (reason) {
            err('failed to prepare the game\'s WebAssembly: ' + reason);
            abort(reason);
        });
    return {};
};
