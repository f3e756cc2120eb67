#include "web_extension/media_source.hpp"

#include <gst/base/gstbasesrc.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "media_wire/media_channel.hpp"
#include "web_extension/channel_client.hpp"

namespace {

using vexa::media_channel::client_open;
using vexa::media_channel::client_read;
using vexa::media_channel::kStreamClosed;
using vexa::media_channel::OpenError;

constexpr char kElementName[] = "vexasrc";
constexpr char kPluginName[] = "vexamedia";
constexpr guint kBlockSize = 64 * 1024;

struct VexaSrc {
  GstBaseSrc parent;
  gchar* uri;
  int fd;
  guint64 size;
};

struct VexaSrcClass {
  GstBaseSrcClass parent_class;
};

GType vexa_src_get_type();
void vexa_src_uri_handler_init(gpointer iface, gpointer);

#define VEXA_SRC(obj) (reinterpret_cast<VexaSrc*>(obj))

G_DEFINE_TYPE_WITH_CODE(VexaSrc, vexa_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, vexa_src_uri_handler_init))

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// The URL path of a "vexa://localhost/..." address, as written (still percent-encoded); the UI
// process decodes it by the scheme handler's rules. Any other host names no entry.
bool url_path_of(const char* uri, std::string& path) {
  gchar *scheme = nullptr, *host = nullptr, *raw_path = nullptr;
  gint port = -1;
  const bool ok = g_uri_split(uri, G_URI_FLAGS_ENCODED, &scheme, nullptr, &host, &port, &raw_path, nullptr,
                              nullptr, nullptr);
  const bool ours = ok && scheme && g_ascii_strcasecmp(scheme, vexa::media_channel::kScheme) == 0 && host &&
                    g_ascii_strcasecmp(host, "localhost") == 0 && port == -1;
  if (ours) path = raw_path ? raw_path : "";
  g_free(scheme);
  g_free(host);
  g_free(raw_path);
  return ours;
}

gboolean vexa_src_start(GstBaseSrc* base) {
  VexaSrc* self = VEXA_SRC(base);
  std::string path;
  if (!self->uri || !url_path_of(self->uri, path)) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No such entry"), ("%s", self->uri ? self->uri : "(no address)"));
    return FALSE;
  }
  auto opened = client_open(path);
  if (!opened.stream) {
    switch (opened.error) {
      case OpenError::not_found:
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No such entry"), ("%s", self->uri));
        break;
      case OpenError::busy:
        GST_ELEMENT_ERROR(self, RESOURCE, BUSY, ("Too many media streams are reading at once"), ("%s", self->uri));
        break;
      case OpenError::no_channel:
      case OpenError::failed:
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("The media channel is not available"), ("%s", self->uri));
        break;
    }
    return FALSE;
  }
  self->fd = opened.stream->fd;
  self->size = opened.stream->size;
  return TRUE;
}

// The UI process closes streams that sat idle the longest when a page holds many (elements it
// dropped but has not collected yet): such an element's next read opens the entry again.
bool reopen(VexaSrc* self) {
  std::string path;
  if (!self->uri || !url_path_of(self->uri, path)) return false;
  auto opened = client_open(path);
  if (!opened.stream) return false;
  if (opened.stream->size != self->size) {
    ::close(opened.stream->fd);
    return false;
  }
  GST_OBJECT_LOCK(self);
  const int old = std::exchange(self->fd, opened.stream->fd);
  GST_OBJECT_UNLOCK(self);
  ::close(old);
  return true;
}

gboolean vexa_src_stop(GstBaseSrc* base) {
  VexaSrc* self = VEXA_SRC(base);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  self->size = 0;
  return TRUE;
}

gboolean vexa_src_get_size(GstBaseSrc* base, guint64* size) {
  VexaSrc* self = VEXA_SRC(base);
  if (self->fd < 0) return FALSE;
  *size = self->size;
  return TRUE;
}

gboolean vexa_src_is_seekable(GstBaseSrc*) { return TRUE; }

GstFlowReturn vexa_src_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  VexaSrc* self = VEXA_SRC(base);
  if (self->fd < 0) return GST_FLOW_ERROR;
  if (offset >= self->size) return GST_FLOW_EOS;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  const gsize want = std::min<guint64>({guint64{length}, guint64{map.size}, self->size - offset});
  auto* out = reinterpret_cast<char*>(map.data);
  long long got = client_read(self->fd, offset, out, want);
  if (got == kStreamClosed && reopen(self)) got = client_read(self->fd, offset, out, want);
  gst_buffer_unmap(buffer, &map);
  if (got < 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The entry could not be read"), ("%s", self->uri));
    return GST_FLOW_ERROR;
  }
  if (got == 0) return GST_FLOW_EOS;
  gst_buffer_set_size(buffer, static_cast<gsize>(got));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + static_cast<guint64>(got);
  return GST_FLOW_OK;
}

void vexa_src_finalize(GObject* object) {
  VexaSrc* self = VEXA_SRC(object);
  if (self->fd >= 0) ::close(self->fd);
  g_free(self->uri);
  G_OBJECT_CLASS(vexa_src_parent_class)->finalize(object);
}

void vexa_src_class_init(VexaSrcClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  auto* base_class = GST_BASE_SRC_CLASS(klass);
  object_class->finalize = vexa_src_finalize;
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Vexa asset source", "Source",
                                        "Reads the application's own files for vexa:// addresses", "Vexa Studio");
  base_class->start = vexa_src_start;
  base_class->stop = vexa_src_stop;
  base_class->get_size = vexa_src_get_size;
  base_class->is_seekable = vexa_src_is_seekable;
  base_class->fill = vexa_src_fill;
}

void vexa_src_init(VexaSrc* self) {
  self->uri = nullptr;
  self->fd = -1;
  self->size = 0;
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
  gst_base_src_set_blocksize(GST_BASE_SRC(self), kBlockSize);
}

GstURIType vexa_src_uri_type(GType) { return GST_URI_SRC; }

const gchar* const* vexa_src_protocols(GType) {
  static const gchar* const protocols[] = {vexa::media_channel::kScheme, nullptr};
  return protocols;
}

gchar* vexa_src_get_uri(GstURIHandler* handler) { return g_strdup(VEXA_SRC(handler)->uri); }

gboolean vexa_src_set_uri(GstURIHandler* handler, const gchar* uri, GError** error) {
  VexaSrc* self = VEXA_SRC(handler);
  GST_OBJECT_LOCK(self);
  const bool started = self->fd >= 0;
  if (!started) {
    g_free(self->uri);
    self->uri = g_strdup(uri);
  }
  GST_OBJECT_UNLOCK(self);
  if (started) {
    g_set_error_literal(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "the source is already open");
    return FALSE;
  }
  return TRUE;
}

void vexa_src_uri_handler_init(gpointer iface, gpointer) {
  auto* i = static_cast<GstURIHandlerInterface*>(iface);
  i->get_type = vexa_src_uri_type;
  i->get_protocols = vexa_src_protocols;
  i->get_uri = vexa_src_get_uri;
  i->set_uri = vexa_src_set_uri;
}

// Above WebKit's own sources, so ours is the one picked for the scheme whatever else is installed.
gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, kElementName, GST_RANK_PRIMARY + 100, vexa_src_get_type());
}

const GstPluginDesc kDesc = {GST_VERSION_MAJOR, GST_VERSION_MINOR, kPluginName,
                             "Vexa Studio's own files for media elements", plugin_init, "1.0", "Proprietary",
                             "vexa-studio", "vexa-studio", "https://localhost/", nullptr, {}};

}  // namespace

namespace vexa::media_channel {

bool register_source_now() {
  return gst_plugin_register_static(kDesc.major_version, kDesc.minor_version, kDesc.name, kDesc.description,
                                    kDesc.plugin_init, kDesc.version, kDesc.license, kDesc.source,
                                    kDesc.package, kDesc.origin);
}

}  // namespace vexa::media_channel

extern "C" const GstPluginDesc* gst_plugin_vexa_media_get_desc(void) { return &kDesc; }
