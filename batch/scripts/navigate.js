// Starts a navigation of the tab to `address`; does not wait for it.
(address) => {
  window.location.href = address;
}
