#pragma once

// The C library formats and reads numbers (printf, strtod) by LC_NUMERIC, which a
// Qt application takes from the user's environment when its application object is
// made: under ru_RU "0.7" becomes "0,7". Libraries that write files with printf
// (libxlsxwriter, the embedded database engine) would then write numbers that no
// reader takes. Our own formatting (Formats.h, QString::number) never looks at it.

// Sets the process's LC_NUMERIC to "C"; dates, texts and messages keep the user's
// locale. Each program calls it right after it makes its application object.
void UseCNumericLocale();

// While it lives, the C library formats numbers with a point in this thread,
// whatever the process's locale is: for a call into a library that formats with
// printf, made by whoever (a test, a tool) may not have called UseCNumericLocale.
class CNumericLocaleScope {
public:
    CNumericLocaleScope();
    ~CNumericLocaleScope();
    CNumericLocaleScope(const CNumericLocaleScope &) = delete;
    CNumericLocaleScope &operator=(const CNumericLocaleScope &) = delete;

private:
#ifdef _WIN32
    int m_threadMode = 0;
    char m_saved[128] = {};
#else
    void *m_c = nullptr;        // locale_t
    void *m_previous = nullptr; // locale_t
#endif
};
