// Fastify serving "hello": node hello_fastify.js VARIANT PORT [SERVER]
const fastify = require('fastify')();

const [variant, port, server] = process.argv.slice(2);
if (variant === 'forged') {
  fastify.addHook('onSend', async (request, reply) => { reply.header('Server', server); });
}
fastify.get('/', async (request, reply) => { reply.type('text/plain'); return 'hello\n'; });
fastify.get('/index.html', async (request, reply) => { reply.type('text/plain'); return 'hello\n'; });
fastify.listen({ port: Number(port), host: '127.0.0.1' });
