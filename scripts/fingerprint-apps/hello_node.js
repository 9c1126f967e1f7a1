// Node's http module serving "hello": node hello_node.js VARIANT PORT [SERVER]
const http = require('http');

const [variant, port, server] = process.argv.slice(2);

http.createServer((req, res) => {
  if (variant === 'forged') res.setHeader('Server', server);
  if (req.url === '/' || req.url === '/index.html') {
    res.setHeader('Content-Type', 'text/plain');
    res.end('hello\n');
  } else {
    res.statusCode = 404;
    res.setHeader('Content-Type', 'text/plain');
    res.end('not found\n');
  }
}).listen(Number(port), '127.0.0.1');
