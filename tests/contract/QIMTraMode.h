// QIMTraMode: the mode a trace channel is built with.
#ifndef TESTS_CONTRACT_QIMTRAMODE_H
#define TESTS_CONTRACT_QIMTRAMODE_H

/// The module knows no mode by name: it builds its channels with
/// QIMTraMode(0).
enum QIMTraMode : int {};

#endif  // TESTS_CONTRACT_QIMTRAMODE_H
