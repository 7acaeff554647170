// What the receive and the send share: the handshake that opens both, the
// failure limit, the texts both end a failed record with, and the port's
// fault after a failed transfer. For link/ only.
#pragma once

#include <cstdint>
#include <string>

#include "link/comm.h"
#include "link/sink.h"
#include "link/transactions.h"
#include "polish/cp1250.h"

// The hundredth failure of one record ends the transfer.
inline constexpr std::uint16_t kMostFailures = 99;

// NotReady: the collector never answered ACK, and its error was said;
// Stopped: a stop came. Either ends the transfer with 0.
enum class Handshake { Ready, NotReady, Stopped };

// The request word, answered by "ACK", tried twice. The receive lets the
// collector settle before reading its reply; the send reads at once.
// lateness: how long after the word sent last its ACK came, the least the
// collector can be late (an ACK to the first word would be later still).
Handshake RunHandshake(CommPort& port, int baud, std::string (*requestWord)(std::int32_t),
                       std::uint32_t waitBeforeReply, const StatusSink& sink, std::uint32_t& lateness);

// How a transfer whose handshake did not get the collector ready ends: a
// collector that never answered a port that refused part of its set-up
// (setupRefused) is the port's fault.
TransferEnd HandshakeFailure(Handshake handshake, bool setupRefused);

std::string RepeatError(std::int64_t record);

// Said after the repeat error when the collector's last answer was none.
const std::string kFellSilent = "INFO: Kolektor przestał odpowiadać"_w1250;

// A port whose device went away is named by its own INFO line instead.
bool PortStillThere();

// After a transfer that failed, its port closed: the line of a port whose
// device went away during it (pulled out); nothing when the port kept
// working.
void ReportPortFault(int portNumber, const StatusSink& sink);
