// Texts made from values: dates and times, sizes, emptiness.

export function isEmpty(value) {
  return value === undefined || value === null || value === "";
}

function twoDigits(n) {
  return String(n).padStart(2, "0");
}

/// YYMMDD of today, local time.
export function dateStamp() {
  const now = new Date();
  return String(now.getFullYear()).slice(-2) + twoDigits(now.getMonth() + 1) + twoDigits(now.getDate());
}

// A stored date and time: "2025-03-14T09:26:53.1234567+08:00", with or without
// seconds and fraction, a space for the "T", the offset as "+08:00", "+0800", "+08",
// "Z" or absent. The same forms vyr reads.
const STORED_TIME = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(?:(Z)|([+-])(\d{2})(?::?(\d{2}))?)?$/;

/// A stored time as the user reads it: this computer's local time to the minute,
/// "2026-12-16 19:02". A time without an offset is local already and shown as
/// written; text of any other form is shown as it is, so nothing the archive says
/// is hidden; no text at all is "-".
export function readableTime(text) {
  if (isEmpty(text)) return "-";
  const stored = String(text);
  const m = STORED_TIME.exec(stored);
  if (!m) return stored;
  const [, year, month, day, hour, minute] = m;
  // An impossible date or time (February 30th, 25:00) is not a time.
  const civil = new Date(Date.UTC(Number(year), Number(month) - 1, Number(day), Number(hour), Number(minute),
    Number(m[6] ?? 0)));
  if (civil.getUTCFullYear() !== Number(year) || civil.getUTCMonth() !== Number(month) - 1 ||
      civil.getUTCDate() !== Number(day) || civil.getUTCHours() !== Number(hour) ||
      civil.getUTCMinutes() !== Number(minute) || Number(m[6] ?? 0) > 59) {
    return stored;
  }
  const written = `${year}-${month}-${day} ${hour}:${minute}`;
  if (!m[7] && !m[8]) return written;
  const offsetMinutes = m[7] ? 0 : (m[8] === "-" ? -1 : 1) * (Number(m[9]) * 60 + Number(m[10] ?? 0));
  const date = new Date(civil.getTime() - offsetMinutes * 60000);
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())} ` +
    `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

/// Bytes in MiB with one decimal: "1.5".
export function megabytes(bytes) {
  return (Number(bytes) / (1024 * 1024)).toFixed(1);
}

/// A size as the lists show it: bytes, KB below a MiB, else MB.
export function formatBytes(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${megabytes(n)} MB`;
}
