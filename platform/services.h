#pragma once
// The platform services the controller uses, as one value.
//
// Shared ownership: the controller, the pipe readers on their threads and
// whoever made the services each hold what they use, so a reader of a child
// that outlives the controller (or the event loop) still has its main queue
// and standard output. Every member is set, except soundServer, which may be
// null (the microphone check is then the permission check alone), and
// desktopScale (see there).
//
// One place per platform makes them (platform/system_services.h, made on
// Linux by platform/linux/system_services_linux.cpp); tests replace single members with doubles
// before handing them on.

#include <memory>

namespace tovimar {

class Alerts;
class Application;
class DesktopIntegration;
class DesktopScale;
class BackgroundQueue;
class DiagnosticOutput;
class FileManager;
class MainQueue;
class MicrophoneAuthorization;
class PrivacyPermissions;
class ProcessInfo;
class ProcessTable;
class SharingServices;
class SoundServer;
class Workspace;
class WindowServer;

struct Services {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<Application> application;
    std::shared_ptr<Alerts> alerts;
    std::shared_ptr<WindowServer> windowServer;
    std::shared_ptr<MicrophoneAuthorization> microphone;
    std::shared_ptr<SharingServices> sharing;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<FileManager> fileManager;
    std::shared_ptr<ProcessInfo> processInfo;
    std::shared_ptr<DiagnosticOutput> standardOutput;
    std::shared_ptr<DesktopIntegration> desktopIntegration;
    std::shared_ptr<PrivacyPermissions> privacyPermissions;
    std::shared_ptr<ProcessTable> processTable;
    // Work off the main thread (the supervisor's look at the system).
    std::shared_ptr<BackgroundQueue> backgroundQueue;
    // The sound server the microphone check asks; may be null (see above).
    std::shared_ptr<SoundServer> soundServer;
    // The desktop's scale, handed to the start script; may be null (the
    // prefix then keeps its DPI).
    std::shared_ptr<DesktopScale> desktopScale;
};

}  // namespace tovimar
