// Waits until a file in DIRECTORY has reached SIZE bytes, then prints the time (seconds since
// the epoch, with fraction) and exits: the end of a conversion whose CSV size is known, seen
// from outside without the cost of reading the screen. With READY, it creates that file once it
// has started, so that its own start-up (tens of milliseconds of CPU) is not taken from the
// conversion it times.
//
//   node bench/wait_size.mjs DIRECTORY SIZE [READY]
import fs from 'node:fs';
import path from 'node:path';

const [dir, sizeText, ready] = process.argv.slice(2);
const size = Number(sizeText);
if (!dir || !(size > 0)) {
  console.error('usage: wait_size.mjs DIRECTORY SIZE [READY]');
  process.exit(2);
}
const poll = () => {
  for (const name of fs.readdirSync(dir)) {
    let st;
    try {
      st = fs.statSync(path.join(dir, name));
    } catch {
      continue;  // removed between the listing and the look
    }
    if (st.size >= size) {
      console.log((Date.now() / 1000).toFixed(3));
      process.exit(0);
    }
  }
  setTimeout(poll, 5);
};
if (ready) fs.writeFileSync(ready, '');
poll();
