#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The program's text files: Windows-1251 with CR LF line ends.

// Encodes to Windows-1251; a character the code page cannot hold throws AppError
// naming that character, so nothing is ever silently mangled.
QByteArray EncodeWin1251(const QString &text);
QString DecodeWin1251(QByteArrayView bytes);
// Whether Windows-1251 bytes spell exactly text, without decoding them into a copy.
bool Win1251Equals(QByteArrayView bytes, QStringView text);

// Splits into lines at CR LF, lone CR or lone LF. A final line end does not add an empty line.
QStringList SplitLines(const QString &text);

// Reads a Windows-1251 text file into lines; throws AppError when it cannot be read.
QStringList ReadWin1251Lines(const QString &path);

// Writes every line followed by CR LF, atomically. Throws AppError on failure;
// the file that was there before stays untouched then.
void WriteWin1251Lines(const QString &path, const QStringList &lines);

// Replaces the file's contents in one step: the data goes to a temporary file
// beside it, which is renamed over the target only when it is complete.
void WriteFileAtomically(const QString &path, const QByteArray &data);
