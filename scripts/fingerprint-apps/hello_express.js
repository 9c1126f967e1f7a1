// Express serving "hello": node hello_express.js VARIANT PORT [SERVER]
const express = require('express');

const [variant, port, server] = process.argv.slice(2);
const app = express();
if (variant === 'forged') {
  app.use((req, res, next) => { res.set('Server', server); next(); });
}
if (variant === 'hardened') app.disable('x-powered-by');
app.get(['/', '/index.html'], (req, res) => res.type('text/plain').send('hello\n'));
app.listen(Number(port), '127.0.0.1');
