#pragma once

// libsecret through GLib. GIO's headers name a struct member `signals`, which
// Qt defines as a keyword, so the macro is put aside while they are read.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")
