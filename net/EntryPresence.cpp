#include "net/EntryPresence.h"

#include "net/LinkTask.h"

EntryPresence presenceOf(const LinkTask& ended)
{
    if (!ended.succeeded())
        return EntryPresence::Unknown;
    return ended.value > 0 ? EntryPresence::Present : EntryPresence::Absent;
}
