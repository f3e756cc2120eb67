/*
 * A private GObject input stream that owns an AssetBody and fills each read straight from it, for
 * both blocking and nonblocking reads. It claims to be always readable, and its poll source is a
 * zero-length timeout, so a poll wakes on the next loop turn instead of waiting. Closing the
 * stream frees the body at once, and finalize frees it only if close never did. asset_stream_new
 * hands the body's ownership to the stream.
 */
#include "framework/asset_stream.hpp"

#include <algorithm>

namespace {

struct VexaAssetStream {
  GInputStream parent;
  vexa::fw::AssetBody* body;  // owned; null once closed
};

struct VexaAssetStreamClass {
  GInputStreamClass parent_class;
};

void vexa_asset_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(VexaAssetStream, vexa_asset_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, vexa_asset_stream_pollable_init))

VexaAssetStream* self(gpointer stream) { return reinterpret_cast<VexaAssetStream*>(stream); }

gssize read_body(gpointer stream, void* buffer, gsize count, GError** error) {
  auto* body = self(stream)->body;
  // Null after close_fn, so any read after closing fails instead of touching freed memory.
  if (!body) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "stream is closed");
    return -1;
  }
  // The count is clamped to G_MAXSSIZE so the byte count read can be returned as a gssize.
  auto got = body->read({static_cast<char*>(buffer), std::min<gsize>(count, G_MAXSSIZE)});
  if (!got) {
    // The body's error text is copied into the GError as its message.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, got.error().c_str());
    return -1;
  }
  return static_cast<gssize>(*got);
}

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  return read_body(stream, buffer, count, error);
}

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  return read_body(stream, buffer, count, error);
}

gboolean close_fn(GInputStream* stream, GCancellable*, GError**) {
  // The decoder's window goes back as soon as the web view is done, not when the stream is freed.
  delete self(stream)->body;
  self(stream)->body = nullptr;
  return TRUE;
}

gboolean can_poll(GPollableInputStream*) { return TRUE; }
gboolean is_readable(GPollableInputStream*) { return TRUE; }

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // A zero timeout makes the pollable source ready on the very next iteration, matching
  // is_readable's constant TRUE.
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

void vexa_asset_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = can_poll;
  iface->is_readable = is_readable;
  iface->create_source = create_source;
  iface->read_nonblocking = read_nonblocking;
}

void finalize(GObject* object) {
  // After close_fn the body is null, so this delete does nothing and the body is never freed
  // twice.
  delete self(object)->body;
  G_OBJECT_CLASS(vexa_asset_stream_parent_class)->finalize(object);
}

void vexa_asset_stream_class_init(VexaAssetStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_fn;
  G_INPUT_STREAM_CLASS(klass)->close_fn = close_fn;
}

void vexa_asset_stream_init(VexaAssetStream* stream) { stream->body = nullptr; }

}  // namespace

namespace vexa::fw::detail {

GInputStream* asset_stream_new(std::unique_ptr<AssetBody> body) {
  auto* stream = self(g_object_new(vexa_asset_stream_get_type(), nullptr));
  // The stream now owns the body; close_fn or finalize deletes it.
  stream->body = body.release();
  return G_INPUT_STREAM(stream);
}

}  // namespace vexa::fw::detail
