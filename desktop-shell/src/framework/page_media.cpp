#include "framework/page_media.hpp"

#include <gio/gio.h>
#include <glib.h>

#include "platform/environment.hpp"

namespace vexa::fw::detail {

// AudioData.copyTo into the layout the data already has (f32 to f32, s16-planar to s16-planar,
// ...) takes WebKit's direct-copy path, which frees a GstAudioInfo from gst_audio_info_copy()
// (slice memory) with g_free(): this WebKit (2.50) imports no gst_audio_info_free, and upstream's
// GUniquePtrGStreamer.h now names that deleter for GstAudioInfo. Before GLib 2.76 the slice
// allocator is not malloc, so the web process ends in "free(): invalid pointer". With the slice
// allocator switched to malloc, as GLib 2.76 and later always are, the same free is sound.
// No WebKit release is known to carry the fix, so this follows GLib's version alone.
bool media_needs_plain_malloc(Version glib) { return glib < Version{2, 76, 0}; }

// Before 2.52 (WebKit bug 321913, "Ensure GStreamer is initialized when creating
// PlatformRawAudioData"), `new AudioData()` before anything initialised GStreamer ends the web
// process ("type id '0' is invalid"), and so does a worker's VideoDecoder that is the web
// process's first media use ("gst_register_core_elements: code should not be reached").
bool media_needs_early_gstreamer(Version webkit) { return webkit < Version{2, 52, 0}; }

void prepare_web_process_media() {
  if (!media_needs_plain_malloc({glib_major_version, glib_minor_version, glib_micro_version})) return;
  // WebKit offers its processes no environment of their own: they inherit the shell's. A
  // session bus started for this display (autolaunch) outlives the shell, and the desktop's
  // services it starts inherit its environment, so it is started before the value is set.
  g_free(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // A value of the user's own is kept beside ours; processes the shell starts get theirs back.
  std::string value = g_getenv("G_SLICE") ? g_getenv("G_SLICE") : "";
  if (value.find("always-malloc") != std::string::npos) return;
  value = value.empty() ? "always-malloc" : value + ",always-malloc";
  platform::set_for_library_helpers("G_SLICE", value);
}

// A converting AudioData.copyTo from an interleaved source with a frameOffset (f32 to
// f32-planar or s16, s16 to f32, ...) reads past its source span in this WebKit and ends the web
// process (a libstdc++ assertion in std::span); from frame 0 the same copies are sound. Toolkits
// copy with an offset to trim a codec's priming (Opus). The page's copyTo then copies frames
// 0..offset+count through WebKit and keeps the tail. No WebKit release is known to fix it.
constexpr std::string_view kCopyFromOffset = R"JS(
if(typeof AudioData==='function'&&AudioData.prototype.copyTo){
const copyTo=AudioData.prototype.copyTo;
const fixed={copyTo(destination,options){
const o=options||{};
const offset=Number(o.frameOffset)||0;
if(!(offset>0)||o.format===undefined||o.format===this.format||String(this.format).endsWith('-planar'))
return copyTo.call(this,destination,options);
const size=this.allocationSize(options);
let bytes=null;
if(ArrayBuffer.isView(destination))bytes=new Uint8Array(destination.buffer,destination.byteOffset,destination.byteLength);
else if(destination instanceof ArrayBuffer||(typeof SharedArrayBuffer==='function'&&destination instanceof SharedArrayBuffer))bytes=new Uint8Array(destination);
if(!bytes||bytes.byteLength<size)return copyTo.call(this,destination,options);
const count=o.frameCount===undefined?this.numberOfFrames-offset:Number(o.frameCount);
const whole=Object.assign({},o,{frameOffset:0,frameCount:offset+count});
const temp=new Uint8Array(this.allocationSize(whole));
copyTo.call(this,temp,whole);
bytes.set(temp.subarray(temp.byteLength-size));
}}.copyTo;
Object.defineProperty(AudioData.prototype,'copyTo',{value:fixed,writable:true,enumerable:true,configurable:true});
}
)JS";

// The web-process extension starts GStreamer on a thread of its own as the web process starts,
// so it is normally ready before the page's first script. Where the page reaches for what needs
// it earlier, the page waits for it first: the constructors that end the web process without
// it, and Worker, whose codecs must not be the process's first media use. A one-pixel VideoFrame
// is the cheapest call found that goes through WebKit's own GStreamer start, which waits on
// GStreamer's init lock while the extension's start runs. The wrappers are proxies, so
// instanceof, prototypes and static methods stay the engine's own.
constexpr std::string_view kReadyGStreamer = R"JS(
if(typeof VideoFrame==='function'){
const Frame=VideoFrame;
let ready=false;
const makeReady=()=>{
if(ready)return;
ready=true;
try{new Frame(new Uint8Array(4),{format:'RGBA',codedWidth:1,codedHeight:1,timestamp:0}).close();}catch(e){}
};
for(const name of ['AudioData','VideoFrame','AudioEncoder','AudioDecoder','VideoEncoder','VideoDecoder','Worker','SharedWorker']){
const C=self[name];
if(typeof C!=='function')continue;
const P=new Proxy(C,{construct(target,args,newTarget){makeReady();return Reflect.construct(target,args,newTarget);}});
Object.defineProperty(C.prototype,'constructor',{value:P,writable:true,enumerable:false,configurable:true});
Object.defineProperty(self,name,{value:P,writable:true,enumerable:false,configurable:true});
}
}
)JS";

std::string media_start_script() {
  std::string script = "(function(){\n";
  if (media_needs_early_gstreamer(
          {webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()})) {
    script += kReadyGStreamer;
  }
  script += kCopyFromOffset;
  script += "})();";
  return script;
}

}  // namespace vexa::fw::detail
