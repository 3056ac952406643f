/*
 * Turns the figures of the pairs and of the last run into Prometheus text and puts that text into
 * a file. MetricsText builds one string metric by metric: a header first, then a sample for each
 * value that is present. Its two local helpers cover metrics with one sample per pair and metrics
 * with a single sample, and both end in Sample, which formats the number. WriteMetricsFile knows
 * nothing of the format and replaces the file with whatever text it is given.
 */
#include "monitoring/metrics_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "platform/os/file_replace.h"

namespace {

constexpr const char* kPrefix = "sincronizador_";

std::string Number(double value) {
  // The special values are spelled out because std::to_chars would write "nan" and "inf", not the
  // spellings the exposition format names.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[64];
  // Whole numbers (times, bytes) in full rather than as 1.7e+09.
  const bool whole = std::trunc(value) == value && std::fabs(value) < 1e15;
  // std::to_chars ignores the locale, so the decimal sign is always a point. Without a precision
  // it gives the shortest text that reads back as the same double, such as 3600.5. Below 1e15 the
  // fixed form needs at most 15 digits and a sign, well within the buffer.
  const auto result =
      whole ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 0)
            : std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

/// A label value with backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& value) {
  // Escaping in one pass over the input keeps the added backslashes from being escaped again: a"b
  // becomes a\"b.
  std::string escaped;
  for (const char c : value) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

// Must come once per metric, ahead of its samples, since the format allows a single HELP and TYPE
// for a name. The help text is written unescaped, so it must hold no line feed or backslash.
void Header(std::string& text, const std::string& name, const char* help) {
  text += "# HELP " + std::string(kPrefix) + name + " " + help + "\n";
  text += "# TYPE " + std::string(kPrefix) + name + " gauge\n";
}

// `labels` is either empty or the complete block with its braces, its values already escaped by
// the caller.
void Sample(std::string& text, const std::string& name, const std::string& labels, double value) {
  text += kPrefix + name + labels + " " + Number(value) + "\n";
}

double Epoch(HistorySeconds t) { return static_cast<double>(t.time_since_epoch().count()); }

}  // namespace

std::string MetricsText(const InstallationMetrics& installation,
                        const std::vector<PairMetrics>& pairs) {
  std::string text;
  // Walks all the pairs for one metric before the next begins, because the format wants the
  // samples of a metric together. The header is written even when no pair has a value.
  const auto perPair = [&](const std::string& name, const char* help,
                           const std::function<std::optional<double>(const PairMetrics&)>& get) {
    Header(text, name, help);
    for (const PairMetrics& pair : pairs)
      if (const auto value = get(pair))
        Sample(text, name,
               "{entity=\"" + LabelValue(pair.entity) + "\",system=\"" + LabelValue(pair.system) +
                   "\"}",
               *value);
  };
  perPair("last_upload_sent_timestamp_seconds",
          "When the last synchronized upload was sent (Unix time).",
          [](const PairMetrics& p) -> std::optional<double> {
            // The time is converted only when present; an empty result leaves the sample out, so
            // an unknown time never appears as 0, which would read as 1970.
            if (p.lastUploadSentAt) return Epoch(*p.lastUploadSentAt);
            return std::nullopt;
          });
  perPair("live_since_timestamp_seconds", "When the live database went live (Unix time).",
          [](const PairMetrics& p) -> std::optional<double> {
            if (p.liveSince) return Epoch(*p.liveSince);
            return std::nullopt;
          });
  perPair("recovery_point_seconds", "Age of the live database's upload when it went live.",
          [](const PairMetrics& p) { return p.recoveryPointSeconds; });
  perPair("last_restore_duration_seconds", "Duration of the last restore.",
          [](const PairMetrics& p) { return p.lastRestoreSeconds; });
  perPair("last_full_validation_duration_seconds", "Duration of the last full validation.",
          [](const PairMetrics& p) { return p.lastFullValidationSeconds; });
  perPair("live_database_bytes", "Size of the live database.",
          [](const PairMetrics& p) -> std::optional<double> {
            if (p.liveDatabaseBytes) return static_cast<double>(*p.liveDatabaseBytes);
            return std::nullopt;
          });
  // Freshness is a plain int, so every pair gets this sample, even one that has never
  // synchronized.
  perPair("freshness_state", "Freshness of the live database: 0 ok, 1 late, 2 critical.",
          [](const PairMetrics& p) -> std::optional<double> { return p.freshness; });

  const auto single = [&](const std::string& name, const char* help, std::optional<double> value) {
    Header(text, name, help);
    if (value) Sample(text, name, "", *value);
  };
  single("last_run_end_timestamp_seconds", "When the last run ended (Unix time).",
         installation.lastRunEnd ? std::optional<double>(Epoch(*installation.lastRunEnd))
                                 : std::nullopt);
  // The outer test asks whether the result is known, the inner one what it was: unknown gives no
  // sample, a failed run gives 0. Testing the optional alone would turn false into 1.
  single("last_run_success", "1 when the last run ended without errors, else 0.",
         installation.lastRunSucceeded
             ? std::optional<double>(*installation.lastRunSucceeded ? 1 : 0)
             : std::nullopt);
  single("last_run_archives_synchronized", "Archives synchronized by the last run.",
         installation.lastRunSynchronized
             ? std::optional<double>(static_cast<double>(*installation.lastRunSynchronized))
             : std::nullopt);
  single("last_run_archives_failed", "Archives that failed in the last run.",
         installation.lastRunFailed
             ? std::optional<double>(static_cast<double>(*installation.lastRunFailed))
             : std::nullopt);
  // The information is in the label; the constant 1 is there because a sample needs a value.
  Header(text, "build_info", "The program's version; always 1.");
  Sample(text, "build_info", "{version=\"" + LabelValue(installation.version) + "\"}", 1);
  return text;
}

void WriteMetricsFile(const std::filesystem::path& path, const std::string& text) {
  // Made readable before the first replacement, which keeps the mode it finds.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // O_EXCL makes the open fail when the file exists, so its mode is left alone. A failure is not
  // reported here: an existing file is the normal case, and a real obstacle such as a missing
  // folder also stops the replacement below.
  if (fd >= 0) ::close(fd);
  // The message reads errno as the failed replacement left it, so no call that could change errno
  // may come between the two.
  if (!ReplaceFileContents(path, text))
    throw std::runtime_error("Não foi possível gravar o arquivo de métricas " + path.string() +
                             ": " + std::strerror(errno));
}
