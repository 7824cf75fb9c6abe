// The map's tools beside the page's own drawing: each script of them adds
// itself here, and page.js starts them with what they may see of the page
// (its elements, the view, the worker, the drawing) and calls their hooks:
// joined(answer) when a join's lines arrive, before they are fitted;
// shown() once they are drawn and counted; cleared() when they are dropped;
// drawOver(context, sx, sy, ratio, lines) after each drawing, with the world
// to screen functions; pinching() while two fingers zoom.
/* exported PolyjoinPage */
var PolyjoinPage = (() => {
  const makers = [];
  return {
    add(make) {
      makers.push(make);
    },
    start(host) {
      const tools = makers.map((make) => make(host));
      const each = (hook, ...args) => {
        for (const tool of tools) if (tool[hook]) tool[hook](...args);
      };
      return {
        joined: (answer) => each('joined', answer),
        shown: () => each('shown'),
        cleared: () => each('cleared'),
        drawOver: (...args) => each('drawOver', ...args),
        pinching: () => tools.some((tool) => tool.pinching && tool.pinching()),
      };
    },
    // The download's name, which the command line writes too: the input's
    // with "-joined", or "-polygons" for its polygons.
    outputName: (input, polygons, format) =>
      `${input.replace(/\.[^.]*$/, '')}-${polygons ? 'polygons' : 'joined'}.${format}`,
    // Set by shapefile.js: the Shapefile among dropped files, if any.
    shapefileOf: async () => null,
  };
})();
