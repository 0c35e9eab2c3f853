// How long the update's network work may take.
#pragma once

namespace QVUpdateLimits {

// The whole query, and each download, end by these deadlines however
// slowly the service keeps sending (milliseconds; tests shorten them).
int queryDeadline();
int downloadDeadline();
void setDeadlinesForTesting(int query, int download);

}  // namespace QVUpdateLimits
