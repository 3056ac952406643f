#pragma once
// How long a server may answer nothing before the step that waits on it ends:
// the SILENCE_MINUTES setting.

#include <chrono>
#include <string>

/// The limit that SILENCE_MINUTES gives: a positive number of minutes, with a
/// decimal point or comma ("0.1" is six seconds), blanks around it allowed.
/// Anything else, zero or a negative number reads as 5 minutes; a limit under
/// 3 seconds is raised to 3 seconds, because a live Firebird server may take a
/// second to answer a question about a service that writes nothing.
std::chrono::milliseconds SilenceLimit(const std::string& SILENCE_MINUTES);

/// The limit in minutes as the messages write it: "5", "0,1".
std::string SilenceMinutesText(std::chrono::milliseconds limit);

/// "O servidor Firebird H não responde há N minutos durante S do arquivo A", with
/// `step` such as "o restore" or "a validação".
std::string FirebirdSilenceMessage(const std::string& host, std::chrono::milliseconds limit,
                                   const std::string& step, const std::string& file);
