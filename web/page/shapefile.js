// Shapefiles on the page: a .shp dropped with its .dbf (and .prj, .cpg), or
// a zip of them, becomes one input that the worker reads with the package's
// own Shapefile reader. Files of one Shapefile share its name's stem.
/* global PolyjoinPage */
PolyjoinPage.shapefileOf = async (dropped) => {
  const extension = (name) => (name.includes('.') ? name.split('.').pop().toLowerCase() : '');
  const stem = (name) => name.replace(/\.[^./]*$/, '').toLowerCase();
  let files = dropped;
  let zip = null;
  if (dropped.length === 1 && extension(dropped[0].name) === 'zip') {
    zip = dropped[0];
    try {
      files = await PolyjoinPage.unzip(zip);
    } catch (error) {
      return { error: error.message };
    }
  }
  const shps = files.filter((f) => extension(f.name) === 'shp');
  const parts = ['dbf', 'prj', 'cpg', 'shx'];
  if (!shps.length) {
    if (zip) return { error: `${zip.name}: holds no .shp` };
    if (files.some((f) => parts.includes(extension(f.name)))) {
      return { error: `${files.map((f) => f.name).join(', ')}: a Shapefile needs its .shp` };
    }
    return null;
  }
  if (shps.length > 1) {
    return { error: `${(zip ? zip.name : shps.map((f) => f.name).join(', '))}: more than one .shp; give one at a time` };
  }
  const [shp] = shps;
  const shapefile = { shp };
  for (const part of ['dbf', 'prj', 'cpg']) {
    const file = files.find((f) => extension(f.name) === part && stem(f.name) === stem(shp.name));
    if (file) shapefile[part] = file;
  }
  const name = shp.name.split('/').pop();
  // The tool reads the Shapefile by its .shp; a zip is unpacked first.
  return { name, format: 'shp', shapefile, zip: zip ? zip.name : null, path: shp.name };
};

PolyjoinPage.add((host) => {
  host.formatsReady.then(() => {
    const input = host.$('file');
    input.accept = `${input.accept},.shp,.dbf,.prj,.cpg,.zip`;
    host.$('formatNames').textContent += ', shp (with its dbf, prj, cpg, or a zip of them)';
  });
  return {};
});
