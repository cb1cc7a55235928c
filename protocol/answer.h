#pragma once

#include <QByteArrayView>
#include <QStringView>

// Which command a received line answers, by its form. Every command set
// names what an answer belongs to (its record in command_set.h says how): a
// PB answer carries the address of its variable, an LAI answer the slave
// address and identifier of its request, a PP answer the command string. A
// line of such a form that names another command than the one awaited is not
// its answer: a late answer of an earlier command, a telegram sent unasked
// (the PP form of "TI").
//
// A line of no known form may be the awaited answer (an error text of the
// device, a cut-off answer), and so may anything that answers a request of
// no known form: only what is known to belong elsewhere is set aside. The
// link takes a line of no known form as the answer only when nothing else
// comes (link/com.h).

// What a received line (with or without its line end) is to the frame
// awaited (with or without its terminator): its own answer, the answer
// of another command (or a telegram), or of no known form. A line of no
// known form is the frame's own when the frame itself is of no known form:
// nothing else could answer it.
enum class AnswerRole { Own, Another, Unknown };
AnswerRole answer_role(QByteArrayView line, QStringView frame);
