// Prints the user agent of the page shown in the real window, read through WebKit's remote
// inspector (the window started with WEBKIT_INSPECTOR_HTTP_SERVER=ADDRESS):
//   node --experimental-websocket page_user_agent.mjs ADDRESS URL_PREFIX
// It picks the inspectable page whose address starts with URL_PREFIX, evaluates
// navigator.userAgent there and prints it on one line; exit 1 with a reason otherwise.
const [, , address, urlPrefix] = process.argv;

function fail(reason) {
  console.error(reason);
  process.exit(1);
}
setTimeout(() => fail('no answer from the remote inspector within 15 s'), 15000).unref();

// The inspector's target list is an HTML table: one row per page, its address, then the
// socket path of its "Inspect" button.
const listing = await (await fetch(`http://${address}/`)).text();
const rows = [...listing.matchAll(/class="targeturl">([^<]*)<.*?\/(socket\/\d+\/\d+\/WebPage)/g)];
const row = rows.find(([, url]) => url.startsWith(urlPrefix));
if (!row) fail(`no inspectable page at ${urlPrefix}: ${rows.map(([, url]) => url).join(', ') || 'none'}`);

const socket = new WebSocket(`ws://${address}/${row[2]}`);
socket.onerror = (e) => fail(`remote inspector: ${e.message ?? 'connection failed'}`);
socket.onmessage = ({ data }) => {
  const message = JSON.parse(data);
  // The page's own commands go through the target the connection announces.
  if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
    const evaluate = { id: 1, method: 'Runtime.evaluate', params: { expression: 'navigator.userAgent', returnByValue: true } };
    socket.send(
      JSON.stringify({
        id: 1,
        method: 'Target.sendMessageToTarget',
        params: { targetId: message.params.targetInfo.targetId, message: JSON.stringify(evaluate) },
      }),
    );
  }
  if (message.method === 'Target.dispatchMessageFromTarget') {
    const reply = JSON.parse(message.params.message);
    if (reply.id !== 1) return;
    const value = reply.result?.result?.value;
    if (typeof value !== 'string') fail(`unexpected answer: ${message.params.message}`);
    console.log(value);
    process.exit(0);
  }
};
