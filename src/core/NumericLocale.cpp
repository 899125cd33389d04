#include "core/NumericLocale.h"

#include <clocale>
#include <cstring>
#include <locale.h>   // uselocale, or _configthreadlocale on Windows

void UseCNumericLocale()
{
    std::setlocale(LC_NUMERIC, "C");
}

#ifdef _WIN32

CNumericLocaleScope::CNumericLocaleScope()
{
    // setlocale then changes this thread's locale only.
    m_threadMode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    if (const char *current = std::setlocale(LC_NUMERIC, nullptr))
        std::strncpy(m_saved, current, sizeof m_saved - 1);
    std::setlocale(LC_NUMERIC, "C");
}

CNumericLocaleScope::~CNumericLocaleScope()
{
    if (m_saved[0])
        std::setlocale(LC_NUMERIC, m_saved);
    _configthreadlocale(m_threadMode);
}

#else

CNumericLocaleScope::CNumericLocaleScope()
{
    // The thread's current locale with the C numbers; the process's stays untouched.
    locale_t current = uselocale(locale_t(0));
    locale_t base = current == LC_GLOBAL_LOCALE ? duplocale(LC_GLOBAL_LOCALE) : duplocale(current);
    locale_t c = base ? newlocale(LC_NUMERIC_MASK, "C", base) : locale_t(0);
    if (!c) {
        if (base)
            freelocale(base);
        return;   // the C locale always exists; nothing to undo
    }
    m_c = c;
    m_previous = uselocale(c);
}

CNumericLocaleScope::~CNumericLocaleScope()
{
    if (!m_c)
        return;
    uselocale(static_cast<locale_t>(m_previous));
    freelocale(static_cast<locale_t>(m_c));
}

#endif
