// QIMTraMode: how a trace channel is opened.
#ifndef HOST_QIMTRAMODE_H
#define HOST_QIMTRAMODE_H

/// The mode a channel is built with. This host knows one mode, 0: text
/// goes to the channel's output as it is written.
enum QIMTraMode : int { QIMTraModeStandard = 0 };

#endif  // HOST_QIMTRAMODE_H
