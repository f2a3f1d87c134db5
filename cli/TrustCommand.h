#pragma once

#include "cli/CommandArguments.h"
#include "cli/CommandContext.h"

// Shows the certificate or host key of the site's server and trusts it: on a terminal when the
// user says yes, anywhere when --fingerprint names exactly that key. The trust is written into the
// site's section of the list and those of the list's other sites of the same server and port, so
// one answer serves every site of a host. Nothing reaches the server beyond the handshake.
int trustSite(const CommandContext& context, const CommandArguments& arguments);
