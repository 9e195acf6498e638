// Moves a logged-in tab to the package list: the same origin and path with
// only the session key and the package-list keys. Returns "" without a
// session (and does nothing), else the list's address.
// keys: { session, customer, listCustomer, node, listNode }
(keys) => {
  const here = new URL(window.location.href);
  const session = here.searchParams.get(keys.session);
  if (!session) return '';
  const target =
    here.origin + here.pathname +
    '?' + keys.session + '=' + encodeURIComponent(session) +
    '&' + keys.customer + '=' + keys.listCustomer +
    '&' + keys.node + '=' + keys.listNode;
  if (window.location.href !== target) window.location.href = target;
  return target;
}
