// The overlay viewer: the overlay video beside a map that follows it frame
// by frame. The tool writes the data as JavaScript files that call into this
// script (data/meta.js, then data/frames-NNNNN.js on demand), because a page
// opened from the folder (file://) may include scripts but may not fetch
// sibling files.
//
// Per-frame data comes in two forms:
//   meta.index   base64, kIndexRecordBytes per frame: status, reason, the
//                camera and the footprint's bounding box, quantised to
//                meta.indexScale degrees around meta.origin (the timeline,
//                the track and the map-click search need only this);
//   chunks       base64, one variable-length record per frame: the flight
//                time, the camera, the frame centre, the footprint outline and
//                the grid of ground points of meta.gridColumns x
//                meta.gridRows pixels (see decodeFrame).
(function () {
  'use strict';

  const kIndexRecordBytes = 14;
  const kNone16 = -32768;
  const kNone32 = -2147483648;
  const kMaxChunksKept = 256;
  const kStatusNames = ['drawn', 'refused by the pose check', 'without telemetry'];
  const kStatusColours = ['#43a047', '#e53935', '#8d8d8d'];

  const viewer = {
    meta: null,
    index: null,           // per frame {status, reason, camera, box}
    chunks: new Map(),     // chunk number -> array of frames (insertion order: least recently used first)
    waiting: new Map(),    // chunk number -> {promise, resolve, reject}
    shownFrame: -1,        // the frame whose data the map shows
    wantedFrame: -1,       // the frame the video shows
    map: null,
    layers: {},
    lastPixel: null,
  };
  window.qvarViewer = viewer;

  function base64Bytes(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // The index as typed arrays (a long flight has hundreds of thousands of
  // frames: plain objects for each would keep the garbage collector busy).
  function decodeIndex(meta) {
    const bytes = base64Bytes(meta.index);
    const view = new DataView(bytes.buffer);
    const count = Math.floor(bytes.length / kIndexRecordBytes);
    const index = {
      length: count,
      status: new Uint8Array(count),
      reason: new Uint8Array(count),
      camera: new Float64Array(2 * count).fill(NaN),   // longitude, latitude
      box: new Float64Array(4 * count).fill(NaN),      // west, south, east, north
    };
    const [originLon, originLat] = meta.origin;
    const s = meta.indexScale;
    for (let f = 0, o = 0; f < count; ++f, o += kIndexRecordBytes) {
      index.status[f] = view.getUint8(o);
      index.reason[f] = view.getUint8(o + 1);
      const cx = view.getInt16(o + 2, true), cy = view.getInt16(o + 4, true);
      if (cx !== kNone16) {
        index.camera[2 * f] = originLon + cx * s;
        index.camera[2 * f + 1] = originLat + cy * s;
      }
      const x0 = view.getInt16(o + 6, true), y0 = view.getInt16(o + 8, true);
      const x1 = view.getInt16(o + 10, true), y1 = view.getInt16(o + 12, true);
      if (x0 <= x1) {
        // widened by one step, so that quantisation never leaves a footprint's edge outside its box
        index.box[4 * f] = originLon + (x0 - 1) * s;
        index.box[4 * f + 1] = originLat + (y0 - 1) * s;
        index.box[4 * f + 2] = originLon + (x1 + 1) * s;
        index.box[4 * f + 3] = originLat + (y1 + 1) * s;
      }
    }
    return index;
  }

  // One frame's record in a chunk (little-endian):
  //   f64 flight time (s, NaN when unknown)
  //   i32 camera longitude, i32 latitude (1e-7 degrees; kNone32 without telemetry), f32 altitude (m)
  //   i32 centre longitude, i32 latitude (1e-7 degrees; kNone32 when its ray met no ground), f32 height (m)
  //   f32 step (degrees) of the offsets below, relative to the camera
  //   u16 outline vertex count, then i16 longitude and i16 latitude offsets per vertex
  //   i16 longitude and i16 latitude offsets per grid point (row by row; kNone16 where the ray met no ground)
  // A chunk keeps its bytes and the offset of each frame's record; a frame
  // is decoded when it is first asked for.
  function indexChunk(bytes) {
    const view = new DataView(bytes.buffer);
    const gridBytes = viewer.meta.gridColumns * viewer.meta.gridRows * 4;
    const offsets = [];
    for (let o = 0; o < bytes.length; o += 38 + view.getUint16(o + 36, true) * 4 + gridBytes) offsets.push(o);
    return { view, offsets, frames: new Array(offsets.length) };
  }

  function decodeFrame(chunk, i) {
    if (chunk.frames[i]) return chunk.frames[i];
    const view = chunk.view;
    const gridPoints = viewer.meta.gridColumns * viewer.meta.gridRows;
    let o = chunk.offsets[i];
    const frame = {};
    frame.time = view.getFloat64(o, true); o += 8;
    const camLon = view.getInt32(o, true), camLat = view.getInt32(o + 4, true);
    const camAlt = view.getFloat32(o + 8, true); o += 12;
    frame.camera = camLon === kNone32 ? null : [camLon * 1e-7, camLat * 1e-7, camAlt];
    const cenLon = view.getInt32(o, true), cenLat = view.getInt32(o + 4, true);
    const cenH = view.getFloat32(o + 8, true); o += 12;
    frame.centre = cenLon === kNone32 ? null : [cenLon * 1e-7, cenLat * 1e-7, cenH];
    const step = view.getFloat32(o, true); o += 4;
    const count = view.getUint16(o, true); o += 2;
    const baseLon = camLon * 1e-7, baseLat = camLat * 1e-7;
    frame.outline = [];
    for (let k = 0; k < count; ++k, o += 4) {
      frame.outline.push([baseLon + view.getInt16(o, true) * step, baseLat + view.getInt16(o + 2, true) * step]);
    }
    frame.grid = [];
    for (let k = 0; k < gridPoints; ++k, o += 4) {
      const x = view.getInt16(o, true), y = view.getInt16(o + 2, true);
      frame.grid.push(x === kNone16 ? null : [baseLon + x * step, baseLat + y * step]);
    }
    chunk.frames[i] = frame;
    return frame;
  }

  // Called by each data/frames-NNNNN.js.
  viewer.chunk = function (number, data) {
    const frames = indexChunk(base64Bytes(data));
    viewer.chunks.delete(number);
    viewer.chunks.set(number, frames);
    while (viewer.chunks.size > kMaxChunksKept) viewer.chunks.delete(viewer.chunks.keys().next().value);
    const waiting = viewer.waiting.get(number);
    if (waiting) {
      viewer.waiting.delete(number);
      waiting.resolve(frames);
    }
  };

  function chunkFileName(number) {
    return 'data/frames-' + String(number).padStart(5, '0') + '.js';
  }

  function loadChunk(number) {
    const kept = viewer.chunks.get(number);
    if (kept) {
      viewer.chunks.delete(number);
      viewer.chunks.set(number, kept);
      return Promise.resolve(kept);
    }
    const waiting = viewer.waiting.get(number);
    if (waiting) return waiting.promise;
    const entry = {};
    entry.promise = new Promise((resolve, reject) => { entry.resolve = resolve; entry.reject = reject; });
    viewer.waiting.set(number, entry);
    const script = document.createElement('script');
    script.src = chunkFileName(number);
    script.onload = () => script.remove();
    script.onerror = () => {
      script.remove();
      viewer.waiting.delete(number);
      entry.reject(new Error('cannot load ' + chunkFileName(number)));
    };
    document.head.appendChild(script);
    return entry.promise;
  }

  function frameData(frame) {
    const chunk = viewer.chunks.get(Math.floor(frame / viewer.meta.chunkFrames));
    return chunk ? decodeFrame(chunk, frame % viewer.meta.chunkFrames) : null;
  }

  viewer.loadFrame = function (frame) {
    const size = viewer.meta.chunkFrames;
    return loadChunk(Math.floor(frame / size)).then((chunk) => decodeFrame(chunk, frame % size));
  };

  // ---- the video's clock -------------------------------------------------

  function frameOfTime(seconds, exact) {
    const fps = viewer.meta.frameRate;
    // a presented frame's media time is its own start: round; a playback
    // position lies inside the frame it shows: floor (with a little slack for
    // positions written as decimals)
    const frame = exact ? Math.round(seconds * fps) : Math.floor(seconds * fps + 1e-4);
    return Math.max(0, Math.min(viewer.meta.frames - 1, frame));
  }

  viewer.seekToFrame = function (frame) {
    const video = document.getElementById('video');
    frame = Math.max(0, Math.min(viewer.meta.frames - 1, frame));
    video.currentTime = (frame + 0.5) / viewer.meta.frameRate;
    showFrame(frame);
  };

  function followVideo() {
    const video = document.getElementById('video');
    if ('requestVideoFrameCallback' in HTMLVideoElement.prototype) {
      // the tool writes the viewer's video without reordered frames, from
      // time 0: frame n is presented at n / rate
      const onFrame = (now, presented) => {
        showFrame(frameOfTime(presented.mediaTime, true));
        video.requestVideoFrameCallback(onFrame);
      };
      video.requestVideoFrameCallback(onFrame);
    } else {
      const poll = () => {
        if (!video.paused) showFrame(frameOfTime(video.currentTime, false));
        requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    }
    const fromPosition = () => showFrame(frameOfTime(video.currentTime, false));
    video.addEventListener('seeked', fromPosition);
    video.addEventListener('loadeddata', fromPosition);
    video.addEventListener('pause', fromPosition);
  }

  // ---- what one frame shows ----------------------------------------------

  function showFrame(frame) {
    viewer.wantedFrame = frame;
    const data = frameData(frame);
    if (data) {
      drawFrame(frame, data);
      // keep the next chunk ready while playing
      const next = Math.floor(frame / viewer.meta.chunkFrames) + 1;
      if (next * viewer.meta.chunkFrames < viewer.meta.frames) loadChunk(next).catch(() => {});
      return;
    }
    viewer.loadFrame(frame).then(() => {
      if (viewer.wantedFrame === frame) drawFrame(frame, frameData(frame));
    }, (error) => { document.getElementById('frame-info').textContent = error.message; });
  }

  function fixed(value, digits) {
    return Number.isFinite(value) ? value.toFixed(digits) : '–';
  }

  function drawFrame(frame, data) {
    const meta = viewer.meta;
    const status = viewer.index.status[frame], reason = viewer.index.reason[frame];
    const layers = viewer.layers;
    const latLngs = data.outline.map(([lon, lat]) => [lat, lon]);
    // an empty polygon is kept off the map (Leaflet cannot clip one)
    if (latLngs.length >= 3) {
      layers.footprint.setLatLngs(latLngs).setStyle({ color: kStatusColours[status] }).addTo(viewer.map);
    } else {
      layers.footprint.remove();
      layers.footprint.setLatLngs([]);
    }
    if (data.centre) layers.centre.setLatLng([data.centre[1], data.centre[0]]).addTo(viewer.map);
    else layers.centre.remove();
    if (data.camera) layers.aircraft.setLatLng([data.camera[1], data.camera[0]]).addTo(viewer.map);
    else layers.aircraft.remove();
    viewer.shownFrame = frame;
    const cursor = document.getElementById('timeline-cursor');
    cursor.style.left = (100 * (frame + 0.5) / meta.frames) + '%';
    let text = 'frame ' + (frame + 1) + ' of ' + meta.frames;
    if (Number.isFinite(data.time)) text += ' · ' + data.time.toFixed(3) + ' s';
    text += ' · ' + kStatusNames[status];
    if (reason > 0) text += ': ' + meta.reasons[reason];
    if (data.camera) {
      text += '\ncamera ' + fixed(data.camera[1], 6) + '°, ' + fixed(data.camera[0], 6) + '°, ' +
              fixed(data.camera[2], 1) + ' m';
    }
    text += data.centre ? ' · centre ' + fixed(data.centre[1], 6) + '°, ' + fixed(data.centre[0], 6) + '°'
                        : ' · the centre shows no ground';
    document.getElementById('frame-info').textContent = text;
    const play = document.getElementById('play');
    if (play) play.textContent = document.getElementById('video').paused ? '▶' : '❚❚';
  }

  // ---- pixel to ground, from the frame's grid ----------------------------

  // The ground point of pixel (column, row) (pixel centres at whole numbers)
  // interpolated within the grid cell that holds it: projectively from its
  // four corners, which is exact for flat ground; null when a corner's ray
  // met no ground. The grid's pixels are those of MapViewer::gridPixels.
  function gridLines(count, size) {
    const lines = [];
    for (let i = 0; i < count; ++i) lines.push(Math.round(i * (size - 1) / (count - 1)));
    return lines;
  }

  // The cell of a grid line list that holds a coordinate, and the
  // coordinate's fraction across it.
  function cellOf(lines, value) {
    let i = 0;
    while (i < lines.length - 2 && value > lines[i + 1]) ++i;
    const fraction = (value - lines[i]) / (lines[i + 1] - lines[i]);
    return [i, Math.max(0, Math.min(1, fraction))];
  }

  function groundOfPixel(data, column, row) {
    const meta = viewer.meta;
    const cols = meta.gridColumns;
    const [i, s] = cellOf(gridLines(cols, meta.width), column);
    const [j, t] = cellOf(gridLines(meta.gridRows, meta.height), row);
    const corners = [data.grid[j * cols + i], data.grid[j * cols + i + 1],
                     data.grid[(j + 1) * cols + i + 1], data.grid[(j + 1) * cols + i]];
    if (corners.some((c) => c === null)) return null;
    return squareToQuad(corners, s, t);
  }

  // The homography that takes the unit square's corners (0,0) (1,0) (1,1)
  // (0,1) to the four points, applied at (s, t).
  function squareToQuad(q, s, t) {
    const [x0, y0] = q[0], [x1, y1] = q[1], [x2, y2] = q[2], [x3, y3] = q[3];
    const dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    let g = 0, h = 0;
    const det = dx1 * dy2 - dx2 * dy1;
    if (Math.abs(det) > 0 && (Math.abs(sx) > 1e-15 || Math.abs(sy) > 1e-15)) {
      g = (sx * dy2 - dx2 * sy) / det;
      h = (dx1 * sy - sx * dy1) / det;
    }
    const a = x1 - x0 + g * x1, b = x3 - x0 + h * x3, c = x0;
    const d = y1 - y0 + g * y1, e = y3 - y0 + h * y3, f = y0;
    const w = g * s + h * t + 1;
    return [(a * s + b * t + c) / w, (d * s + e * t + f) / w];
  }

  viewer.groundAtPixel = function (frame, column, row) {
    return viewer.loadFrame(frame).then((data) => groundOfPixel(data, column, row));
  };

  function pixelOfClick(event) {
    const video = document.getElementById('video');
    const rect = video.getBoundingClientRect();
    const meta = viewer.meta;
    const scale = Math.min(rect.width / meta.width, rect.height / meta.height);
    const left = rect.left + (rect.width - meta.width * scale) / 2;
    const top = rect.top + (rect.height - meta.height * scale) / 2;
    const column = (event.clientX - left) / scale - 0.5;
    const row = (event.clientY - top) / scale - 0.5;
    if (column < -0.5 || row < -0.5 || column > meta.width - 0.5 || row > meta.height - 0.5) return null;
    return [column, row];
  }

  function onVideoClick(event) {
    const pixel = pixelOfClick(event);
    if (!pixel) return;
    const frame = viewer.shownFrame;
    const data = frameData(frame);
    const info = document.getElementById('pixel-info');
    const label = 'pixel (' + pixel[0].toFixed(0) + ', ' + pixel[1].toFixed(0) + ') of frame ' + (frame + 1);
    const ground = data && viewer.index.status[frame] !== 2 ? groundOfPixel(data, pixel[0], pixel[1]) : null;
    viewer.lastPixel = { frame, pixel, ground };
    if (!ground) {
      viewer.layers.pixel.remove();
      info.textContent = label + ': its ray met no ground';
      return;
    }
    viewer.layers.pixel.setLatLng([ground[1], ground[0]]).addTo(viewer.map);
    info.textContent = label + ': ' + ground[1].toFixed(6) + '°, ' + ground[0].toFixed(6) + '°';
  }

  // ---- map to frames -----------------------------------------------------

  function insideRing(ring, x, y) {
    let inside = false;
    for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
      const [xi, yi] = ring[i], [xj, yj] = ring[j];
      if ((yi > y) !== (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
  }

  // The frames whose footprint holds (longitude, latitude), in frame order.
  viewer.framesSeeing = function (lon, lat) {
    const size = viewer.meta.chunkFrames;
    const byChunk = new Map();
    const box = viewer.index.box;
    for (let frame = 0; frame < viewer.index.length; ++frame) {
      // a frame without a footprint has NaN bounds, which no comparison passes
      if (lon >= box[4 * frame] && lon <= box[4 * frame + 2] && lat >= box[4 * frame + 1] && lat <= box[4 * frame + 3]) {
        const chunk = Math.floor(frame / size);
        if (!byChunk.has(chunk)) byChunk.set(chunk, []);
        byChunk.get(chunk).push(frame);
      }
    }
    const work = [...byChunk.entries()].map(([number, frames]) => loadChunk(number).then((chunk) =>
      frames.filter((frame) => insideRing(decodeFrame(chunk, frame % size).outline, lon, lat))));
    return Promise.all(work).then((lists) => lists.flat().sort((a, b) => a - b));
  };

  function frameRanges(frames) {
    const ranges = [];
    for (const frame of frames) {
      const last = ranges[ranges.length - 1];
      if (last && frame === last[1] + 1) last[1] = frame;
      else ranges.push([frame, frame]);
    }
    return ranges;
  }

  function onMapClick(event) {
    const { lat, lng } = event.latlng;
    viewer.layers.query.setLatLng(event.latlng).addTo(viewer.map);
    const info = document.getElementById('map-info');
    info.textContent = 'looking for the frames that saw ' + lat.toFixed(6) + '°, ' + lng.toFixed(6) + '° …';
    viewer.framesSeeing(lng, lat).then((frames) => {
      viewer.lastQuery = { lon: lng, lat, frames };
      info.textContent = '';
      if (frames.length === 0) {
        info.textContent = 'no frame shows ' + lat.toFixed(6) + '°, ' + lng.toFixed(6) + '°';
        return;
      }
      info.appendChild(document.createTextNode(frames.length + ' frames show this point: '));
      for (const [first, last] of frameRanges(frames).slice(0, 40)) {
        const link = document.createElement('a');
        link.textContent = first === last ? String(first + 1) : (first + 1) + '–' + (last + 1);
        link.addEventListener('click', () => viewer.seekToFrame(first));
        info.appendChild(link);
      }
      viewer.seekToFrame(frames[0]);
    }, (error) => { info.textContent = error.message; });
  }

  // ---- set-up ------------------------------------------------------------

  function drawTimeline() {
    const canvas = document.getElementById('timeline-bar');
    const context = canvas.getContext('2d');
    const statuses = viewer.index.status;
    const count = statuses.length;
    const width = canvas.width;
    for (let x = 0; x < width; ++x) {
      const first = Math.floor(x * count / width);
      const last = Math.max(first, Math.floor((x + 1) * count / width) - 1);
      // a column shows the worst of its frames: a refusal or a gap must not vanish in a long flight
      let status = 0;
      for (let f = first; f <= last && f < count; ++f) {
        if (statuses[f] === 1) { status = 1; break; }
        if (statuses[f] === 2) status = 2;
      }
      context.fillStyle = kStatusColours[status];
      context.fillRect(x, 0, 1, canvas.height);
    }
    document.getElementById('timeline').addEventListener('click', (event) => {
      const rect = canvas.getBoundingClientRect();
      viewer.seekToFrame(Math.floor((event.clientX - rect.left) / rect.width * count));
    });
  }

  function addControls() {
    const bar = document.createElement('div');
    bar.id = 'controls';
    const video = document.getElementById('video');
    const button = (id, text, title, action) => {
      const b = document.createElement('button');
      b.id = id; b.textContent = text; b.title = title;
      b.addEventListener('click', action);
      bar.appendChild(b);
    };
    button('previous', '◀', 'previous frame', () => { video.pause(); viewer.seekToFrame(viewer.shownFrame - 1); });
    button('play', '▶', 'play or pause', () => { if (video.paused) video.play(); else video.pause(); });
    button('next', '▶▶', 'next frame', () => { video.pause(); viewer.seekToFrame(viewer.shownFrame + 1); });
    const legend = document.createElement('span');
    legend.innerHTML = ' <span class="legend-drawn">■ drawn</span> <span class="legend-refused">■ refused</span>' +
                       ' <span class="legend-none">■ no telemetry</span>';
    bar.appendChild(legend);
    document.getElementById('timeline').after(bar);
    video.addEventListener('play', () => { document.getElementById('play').textContent = '❚❚'; });
    video.addEventListener('pause', () => { document.getElementById('play').textContent = '▶'; });
  }

  function showMarking(marking) {
    if (!marking) return;
    for (const id of ['banner-top', 'banner-bottom']) {
      const banner = document.getElementById(id);
      banner.textContent = marking;
      banner.hidden = false;
    }
  }

  function startMap(meta) {
    const map = L.map('map', { preferCanvas: true, zoomSnap: 0.25 });
    viewer.map = map;
    if (meta.tiles) L.tileLayer(meta.tiles, { maxZoom: 22, attribution: meta.tilesAttribution || '' }).addTo(map);
    const features = L.geoJSON(meta.features, {
      style: (feature) => feature.geometry.type === 'Polygon'
        ? { color: '#6d4c41', weight: 1, fillColor: '#bcaaa4', fillOpacity: 0.35 }
        : { color: '#37474f', weight: 2 },
      pointToLayer: (feature, latlng) => L.circleMarker(latlng, { radius: 4, color: '#1565c0', fillOpacity: 0.9 }),
    });
    // the track, thinned to at most about 20,000 points
    const track = [];
    const camera = viewer.index.camera;
    const every = Math.max(1, Math.floor(viewer.index.length / 20000));
    for (let f = 0; f < viewer.index.length; f += every) {
      if (!Number.isNaN(camera[2 * f])) track.push([camera[2 * f + 1], camera[2 * f]]);
    }
    const layers = viewer.layers;
    layers.track = L.polyline(track, { color: '#fb8c00', weight: 2, dashArray: '4 4' });
    // what changes every frame draws on a renderer of its own, so that a new
    // frame does not redraw the track and the features
    map.createPane('frame');
    const frame = { renderer: L.svg({ pane: 'frame' }), pane: 'frame' };
    layers.footprint = L.polygon([], { ...frame, weight: 2, fillOpacity: 0.12 });
    layers.centre = L.circleMarker([0, 0], { ...frame, radius: 5, color: '#000', fillColor: '#ffeb3b', fillOpacity: 1 });
    layers.aircraft = L.circleMarker([0, 0], { ...frame, radius: 7, color: '#fff', fillColor: '#fb8c00', fillOpacity: 1 });
    layers.pixel = L.circleMarker([0, 0], { ...frame, radius: 6, color: '#fff', fillColor: '#d81b60', fillOpacity: 1 });
    layers.query = L.circleMarker([0, 0], { ...frame, radius: 5, color: '#d81b60', fill: false, weight: 2 });
    // the view is set before any layer joins the map: Leaflet's renderers
    // need it to place what they draw
    let bounds = track.length > 0 ? layers.track.getBounds() : L.latLngBounds([]);
    if (features.getLayers().length > 0) bounds = bounds.isValid() ? bounds.extend(features.getBounds()) : features.getBounds();
    if (bounds.isValid()) map.fitBounds(bounds, { padding: [10, 10] });
    else map.setView([0, 0], 2);
    features.addTo(map);
    if (track.length > 0) layers.track.addTo(map);
    map.on('click', onMapClick);
  }

  // Called by data/meta.js.
  viewer.start = function (meta) {
    viewer.meta = meta;
    viewer.index = decodeIndex(meta);
    showMarking(meta.marking);
    startMap(meta);
    drawTimeline();
    addControls();
    const video = document.getElementById('video');
    video.addEventListener('click', onVideoClick);
    followVideo();
    viewer.ready = viewer.loadFrame(0).then(() => { if (viewer.shownFrame < 0) showFrame(0); });
  };
})();
