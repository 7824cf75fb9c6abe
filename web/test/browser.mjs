// Debian's Chromium, headless, driven by puppeteer-core: never a downloaded
// browser, and nothing it would fetch or report on its own.
import puppeteer from 'puppeteer-core';

export async function launchChromium() {
  const args = ['--headless', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-gpu'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args,
  });
}

// Drops a file of `text` named `name` on the page, as a user's drag would.
export async function dropFile(page, name, text) {
  await dropFiles(page, [[name, text]]);
}

// Drops files ([name, text] each) on the page together.
export async function dropFiles(page, files) {
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const [fileName, content] of list) transfer.items.add(new File([content], fileName));
    for (const type of ['dragover', 'drop']) {
      document.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, files);
}
