// "Copy as command line": the tool's command for the page's file, options
// and output format, so that the same join runs with the tool on files too
// big for a browser. A zipped Shapefile is unzipped first, as the tool
// reads the .shp. The tool's SVG has y growing downwards; the page's
// download is that picture turned the map's way up.
/* global PolyjoinPage */
PolyjoinPage.add((host) => {
  const { $ } = host;
  const panel = document.createElement('div');
  panel.id = 'commandTools';
  panel.innerHTML = `<button id="copyCommand" type="button" disabled>Copy as command line</button>
    <code id="commandLine"></code>`;
  $('tools').append(panel);

  // A word as a POSIX shell takes it back: plain when it is safe, else in
  // single quotes.
  const quoted = (word) => (/^[A-Za-z0-9_@%+=:,./-]+$/.test(word) ? word : `'${word.replaceAll("'", "'\\''")}'`);
  const flags = [['directed', '--directed'], ['splitAtJunctions', '--split-at-junctions'],
                 ['provenance', '--provenance'], ['strict', '--strict']];

  function command() {
    const current = host.current();
    const chosen = host.chosenOptions();
    if (!current || !chosen) return '';
    const format = $('format').value;
    const words = ['polyjoin', current.path ?? current.name];
    if (chosen.decimals !== undefined) words.push('--decimals', String(chosen.decimals));
    if (chosen.tolerance !== undefined) words.push('--tolerance', String(chosen.tolerance));
    for (const [option, flag] of flags) if (chosen[option]) words.push(flag);
    if (chosen.groupBy) words.push('--group-by', chosen.groupBy);
    if (chosen.keep) words.push('--keep', chosen.keep);
    if (chosen.collect) words.push('--collect');
    if (chosen.node) words.push('--node', chosen.node);
    if (chosen.polygons) words.push('--polygons');
    if (chosen.keepLines) words.push('--keep-lines');
    words.push('--to', format, '-o', PolyjoinPage.outputName(current.name, chosen.polygons === true, format));
    const line = words.map(quoted).join(' ');
    return current.zip ? `unzip -o ${quoted(current.zip)} && ${line}` : line;
  }
  function update() {
    const text = command();
    $('commandLine').textContent = text;
    $('copyCommand').disabled = text === '';
  }
  $('options').addEventListener('change', update);
  $('options').addEventListener('input', update);
  $('copyCommand').addEventListener('click', async () => {
    const text = command();
    $('commandLine').textContent = text;
    try {
      await navigator.clipboard.writeText(text);
      $('copyCommand').textContent = 'Copied';
    } catch {
      // No clipboard (a page opened from a file, say): the text is shown to select.
      window.getSelection().selectAllChildren($('commandLine'));
    }
    setTimeout(() => { $('copyCommand').textContent = 'Copy as command line'; }, 1500);
  });
  return { shown: update, cleared: update };
});
