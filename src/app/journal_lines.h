#pragma once
// Output for the systemd journal. The journal reads a "<N>" at the start of each
// line a service writes as that line's syslog priority, so `journalctl -p err`
// can show a run's errors alone.

#include <string>
#include <string_view>

/// The two syslog priorities the headless modes write.
enum class JournalPriority { Error = 3, Info = 6 };

/// Error for a text that holds the run log's error mark "{ERRO}" anywhere, else Info.
JournalPriority PriorityOf(std::string_view text);

/// `text` as the journal should get it: every physical line of it ('\n' ends one)
/// with the prefix of `priority`, each line ended by '\n'. So an error text that
/// spans several lines is an error in each of them, and "" is one empty line.
/// A CR before a line end is part of that end (texts from the catalogue and the
/// servers use CR LF): the journal would keep it and show the line as binary data.
std::string JournalLines(std::string_view text, JournalPriority priority);

/// JournalLines with the priority that the text's own content gives it.
inline std::string JournalLines(std::string_view text) {
  return JournalLines(text, PriorityOf(text));
}
