#include "framework/permissions.hpp"

#include <optional>
#include <vector>

#include "framework/access.hpp"
#include "framework/gobject_ptr.hpp"
#include "framework/page_documents.hpp"

namespace vexa::fw::detail {
namespace {

struct Wants {
  bool microphone = false;
  bool camera = false;
};

// One per web view; lives as long as the view.
struct CaptureChoices {
  GtkWindow* parent = nullptr;
  std::string local_origin;
  std::optional<bool> microphone;  // the user's answer, for the rest of the run
  std::optional<bool> camera;
  GtkWidget* dialog = nullptr;     // the question being asked, if any
  Wants asking;                    // what it asks for
  std::vector<GObjectPtr<WebKitPermissionRequest>> waiting;  // answered when the dialog is
  WebKitWebView* view = nullptr;

  ~CaptureChoices() {
    // Requests still waiting are refused when their last reference goes.
    if (dialog) {
      g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, view);
      gtk_widget_destroy(dialog);
    }
  }
};

void ask(WebKitWebView* view, CaptureChoices& choices, Wants wants);

bool page_is_local(WebKitWebView* view, const CaptureChoices& choices) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && origin_kind(uri, choices.local_origin) == OriginKind::local;
}

Wants wants_of(WebKitUserMediaPermissionRequest* request) {
  return {.microphone = webkit_user_media_permission_is_for_audio_device(request) != FALSE,
          .camera = webkit_user_media_permission_is_for_video_device(request) != FALSE};
}

// Allowed, refused, or not known yet (the user has not answered for every device it needs).
std::optional<bool> known_answer(const CaptureChoices& choices, Wants wants) {
  if ((wants.microphone && choices.microphone == false) || (wants.camera && choices.camera == false)) return false;
  if ((!wants.microphone || choices.microphone) && (!wants.camera || choices.camera)) return true;
  return std::nullopt;
}

void settle(WebKitPermissionRequest* request, bool allow) {
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

// After a dialog: answers what is now known and asks about what is not.
void settle_waiting(WebKitWebView* view, CaptureChoices& choices, bool dismissed) {
  auto waiting = std::move(choices.waiting);
  choices.waiting.clear();
  Wants unknown;
  for (auto& request : waiting) {
    Wants wants = wants_of(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request.get()));
    auto answer = known_answer(choices, wants);
    if (!answer && !dismissed && page_is_local(view, choices)) {
      unknown.microphone |= wants.microphone && !choices.microphone;
      unknown.camera |= wants.camera && !choices.camera;
      choices.waiting.push_back(std::move(request));
      continue;
    }
    // A dismissed question, or a page that left meanwhile: refused.
    settle(request.get(), answer.value_or(false) && page_is_local(view, choices));
  }
  if (!choices.waiting.empty()) ask(view, choices, unknown);
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer view_ptr) {
  auto* view = WEBKIT_WEB_VIEW(view_ptr);
  auto* choices = static_cast<CaptureChoices*>(g_object_get_data(G_OBJECT(view), "vexa-capture"));
  const bool chosen = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
  if (chosen) {
    const bool allowed = response == GTK_RESPONSE_ACCEPT;
    if (choices->asking.microphone) choices->microphone = allowed;
    if (choices->asking.camera) choices->camera = allowed;
  }
  // Closed without a choice (Escape): refused this time, asked again next time.
  choices->dialog = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  settle_waiting(view, *choices, !chosen);
}

void on_dialog_destroy(GtkWidget* dialog, gpointer view_ptr) {
  auto* view = WEBKIT_WEB_VIEW(view_ptr);
  auto* choices = static_cast<CaptureChoices*>(g_object_get_data(G_OBJECT(view), "vexa-capture"));
  if (choices && choices->dialog == dialog) {
    choices->dialog = nullptr;
    settle_waiting(view, *choices, true);
  }
}

void ask(WebKitWebView* view, CaptureChoices& choices, Wants wants) {
  const char* what = wants.microphone && wants.camera ? "your microphone and camera"
                     : wants.microphone              ? "your microphone"
                                                     : "your camera";
  GtkWidget* dialog = gtk_message_dialog_new(choices.parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Allow Vexa Studio to use %s?", what);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "The answer holds until Vexa Studio is closed.");
  gtk_window_set_title(GTK_WINDOW(dialog), kCaptureDialogTitle);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), view);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroy), view);
  choices.dialog = dialog;
  choices.asking = wants;
  gtk_widget_show(dialog);
}

// Reading the clipboard, which WebKit asks about for contents another page wrote, on whatever
// gesture the web process holds: the request names no frame, and a frame's script can run inside
// a gesture the local page got (its blur, focus or pagehide handler). So it is for a page that
// holds nothing but documents of the local origin.
void decide_clipboard_read(WebKitWebView* view, WebKitPermissionRequest* request, const CaptureChoices& choices) {
  settle(request, page_is_local(view, choices) && page_holds_only_local_documents(view));
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto& choices = *static_cast<CaptureChoices*>(data);
  // Pointer lock keeps WebKit's own answer (allowed, on a click, until Escape): the editor's
  // knobs and drags rely on it, and a bare web view grants it.
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return FALSE;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    decide_clipboard_read(view, request, choices);
    return TRUE;
  }
  // Device names in the device list: once the user has allowed a capture device in this run.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    settle(request, page_is_local(view, choices) && (choices.microphone == true || choices.camera == true));
    return TRUE;
  }
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || !page_is_local(view, choices)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  Wants wants = wants_of(media);
  // Screen sharing is nothing the editor asks for.
  if (webkit_user_media_permission_is_for_display_device(media) || (!wants.microphone && !wants.camera)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  if (auto answer = known_answer(choices, wants)) {
    settle(request, *answer);
    return TRUE;
  }
  choices.waiting.emplace_back(static_cast<WebKitPermissionRequest*>(g_object_ref(request)));
  if (!choices.dialog) ask(view, choices, wants);
  return TRUE;
}

}  // namespace

void answer_permission_requests(WebKitWebView* view, GtkWindow* parent, std::string local_origin) {
  auto* choices = new CaptureChoices{.parent = parent, .local_origin = std::move(local_origin), .view = view};
  g_object_set_data_full(G_OBJECT(view), "vexa-capture", choices,
                         [](gpointer p) { delete static_cast<CaptureChoices*>(p); });
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), choices);
}

}  // namespace vexa::fw::detail
