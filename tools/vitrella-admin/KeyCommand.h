#pragma once

#include <QStringList>

// vitrella-admin key show | export FILE | import FILE [--replace] | new
int keyCommand(const QStringList &args);
