#pragma once

#include <QColor>
#include <QMetaObject>
#include <QString>

#include <functional>

class QWidget;

// The program's version as the build knows it: "ProductVersion" and
// "FileVersion" give the build's version; any other key or an empty path gives "".
QString GetVersionString(const QString &filePath, const QString &key);

// A light shade between two colours for backgrounds and selections: per channel
// the middle of a and b is pulled 60% towards 225 and, with pushAway, pushed a
// further quarter away from 122. Rounded half to even, clamped to 0..255.
QColor BlendLightColor(QColor c1, QColor c2, bool pushAway);

// Brings forward the one open window of the class (restoring it when minimised),
// or creates one with create() (no parent, deleted on close) and shows it modeless.
QWidget *ShowSingletonForm(const QMetaObject &cls, const std::function<QWidget *()> &create);

template <class T>
T *ShowSingletonForm()
{
    return static_cast<T *>(ShowSingletonForm(T::staticMetaObject, [] { return new T; }));
}

// The program's colours for the pictures the windows paint themselves.
inline const QColor BrandDeep(0x12, 0x3a, 0x5e);
inline const QColor BrandTeal(0x1b, 0x8a, 0x9a);
inline const QColor BrandAccent(0xf2, 0x9a, 0x2e);

// Centres the window on the whole desktop of its screen (taskbar included).
void CenterOnDesktop(QWidget *window);
