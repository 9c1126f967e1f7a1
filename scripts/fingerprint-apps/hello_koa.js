// Koa serving "hello": node hello_koa.js VARIANT PORT [SERVER]
const Koa = require('koa');

const [variant, port, server] = process.argv.slice(2);
const app = new Koa();
app.use(async (ctx) => {
  if (variant === 'forged') ctx.set('Server', server);
  if (ctx.path === '/' || ctx.path === '/index.html') {
    ctx.type = 'text/plain';
    ctx.body = 'hello\n';
  }
});
app.listen(Number(port), '127.0.0.1');
