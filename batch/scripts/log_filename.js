// Proposes the log file's name from the period shown on the download page:
// the first two input values written as day.month.year (hidden inputs count)
// give "access_log_YYYYMMDD-YYYYMMDD.gz", fewer give "access_log.gz".
() => {
  const dates = [];
  for (const input of document.querySelectorAll('input')) {
    const value = String(input.value || '').trim();
    const match = /^(\d{2})\.(\d{2})\.(\d{4})$/.exec(value);
    if (match) dates.push(match[3] + match[2] + match[1]);
  }
  if (dates.length < 2) return 'access_log.gz';
  return 'access_log_' + dates[0] + '-' + dates[1] + '.gz';
}
