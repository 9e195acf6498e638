// The tab's address, its first customer and node query values ("" when
// absent) and the document's loading state, as JSON.
// keys: { customer, node }
(keys) => {
  const params = new URL(window.location.href).searchParams;
  return JSON.stringify({
    href: window.location.href,
    cID: params.get(keys.customer) || '',
    node: params.get(keys.node) || '',
    readyState: document.readyState,
  });
}
