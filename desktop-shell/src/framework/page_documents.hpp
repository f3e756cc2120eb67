#pragma once
// Which documents a web view's page has held. Every document, in every frame, reports its origin
// as it starts, from the shell's own script world; the view's page counts as local only from its
// top document's start while every document reported since is of the local origin. A document of
// another origin marks the page for as long as that top document stays, even after its frame has
// gone. Internal to the framework.
#include <webkit2/webkit2.h>

#include <string>

namespace vexa::fw::detail {

// Starts following the documents of `view`'s page; once per view, before its first load.
void track_page_documents(WebKitWebView* view, std::string local_origin);

// Whether the view's top document is of the local origin and no document of another origin (an
// opaque origin included) has been part of the page since that top document started. False for
// a view that is not tracked, before the first top document has reported, and after a top
// document came in without reporting (one restored from the back-forward cache, one whose
// scripts do not run).
bool page_holds_only_local_documents(WebKitWebView* view);

}  // namespace vexa::fw::detail
