// What a person reads for a refused request: the server's reason in the reader's language when it sent one
// (`message`), else its detail text, else the status.
export function refusalText(answer, status) {
  if (answer && typeof answer.message === 'string' && answer.message) return answer.message;
  const detail = answer ? answer.detail : undefined;
  if (typeof detail === 'string' && detail) return detail;
  if (detail && typeof detail === 'object') {
    const inner = detail.message || detail.detail;
    if (typeof inner === 'string' && inner) return inner;
  }
  return String(status || '');
}
