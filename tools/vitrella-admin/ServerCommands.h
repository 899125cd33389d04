#pragma once

#include <QStringList>

// vitrella-admin server-setup ADDRESS: roles, grants and schema additions of a catalogue on a server.
int serverSetupCommand(const QStringList &args);
// vitrella-admin user ADDRESS add NAME --role editor|viewer | list | delete NAME
int userCommand(const QStringList &args);
