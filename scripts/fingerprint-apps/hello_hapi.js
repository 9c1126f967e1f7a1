// hapi serving "hello": node hello_hapi.js VARIANT PORT [SERVER]
const Hapi = require('@hapi/hapi');

const [variant, port, server] = process.argv.slice(2);
(async () => {
  const app = Hapi.server({ port: Number(port), host: '127.0.0.1' });
  if (variant === 'forged') {
    app.ext('onPreResponse', (request, h) => {
      const response = request.response;
      if (response.isBoom) response.output.headers.Server = server;
      else response.header('Server', server);
      return h.continue;
    });
  }
  const hello = (request, h) => h.response('hello\n').type('text/plain');
  app.route({ method: 'GET', path: '/', handler: hello });
  app.route({ method: 'GET', path: '/index.html', handler: hello });
  await app.start();
})();
