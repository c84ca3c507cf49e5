// Builds the frame fixtures of the receive-handler tests with canboatjs.
// Run once from the repository root after tests/peer has its packages:
//   node tests/canbus/handler_fixtures/make_fixtures.js
// Output: one "[name]" line per case, then one frame per line: "<29-bit id hex> <data hex>".
const path = require('path');
const fs = require('fs');
const peer = process.env.VYR_PEER_MODULES || path.join(__dirname, '../../peer/node_modules');
const { pgnToCandump1 } = require(path.join(peer, '@canboat/canboatjs'));

const deg = (d) => (d * Math.PI) / 180;
const out = [];
let current = null;

function section(name) {
  current = name;
  out.push(`[${name}]`);
}

function frames(pgn, src, fields, dst = 255, prio = 3) {
  for (const line of pgnToCandump1({ pgn, src, dst, prio, fields })) {
    const m = /<0x([0-9a-f]+)> \[\d+\] (.*)/.exec(line);
    if (!m) throw new Error(`unexpected candump line ${line} in ${current}`);
    out.push(`${m[1]} ${m[2].replace(/ /g, '')}`);
  }
}

// Address claims: the unique number orders the NAMEs (same manufacturer, function, class).
const sources = { A: [10, 100], B: [11, 200], H: [12, 50], C: [13, 300] };
for (const [label, [src, unique]] of Object.entries(sources)) {
  section(`claim_${label}`);
  frames(60928, src, {
    'Unique Number': unique,
    'Manufacturer Code': 381,
    'Device Instance Lower': 0,
    'Device Instance Upper': 0,
    'Device Function': 130,
    'Device Class': 60,
    'System Instance': 0,
    'Industry Group': 4,
    'Arbitrary address capable': 1,
  }, 255, 6);
}

// Claims our own preferred address (22) with a NAME lower than any the display can have.
section('claim_conflict_22');
frames(60928, 22, {
  'Unique Number': 1, 'Manufacturer Code': 1, 'Device Instance Lower': 0, 'Device Instance Upper': 0,
  'Device Function': 0, 'Device Class': 0, 'System Instance': 0, 'Industry Group': 0, 'Arbitrary address capable': 0,
}, 255, 6);

const A = 10, B = 11, H = 12;

// Heading and variation.
section('heading_error_A');
frames(127250, A, { SID: 1, Heading: deg(30), Deviation: 0, Variation: deg(2), Reference: 2 });
section('magvar_3_A');
frames(127258, A, { SID: 1, Source: 0, 'Age of service': 19000, Variation: deg(3) });
section('magvar_m3_5_A');
frames(127258, A, { SID: 1, Source: 0, 'Age of service': 19000, Variation: deg(-3.5) });
section('heading_true_10_A');
frames(127250, A, { SID: 1, Heading: deg(10), Variation: deg(3), Reference: 0 });
section('heading_mag_100_dev2_A');
frames(127250, A, { SID: 1, Heading: deg(100), Deviation: deg(2), Variation: deg(3), Reference: 1 });
section('heading_var_na_A');
frames(127250, A, { SID: 1, Heading: deg(10), Reference: 0 });
section('heading_var_m3_5_A');
frames(127250, A, { SID: 1, Heading: deg(10), Variation: deg(-3.5), Reference: 0 });
section('heading_true_2_A');
frames(127250, A, { SID: 1, Heading: deg(2), Variation: deg(5), Reference: 0 });

// Speed.
section('speed_doppler_A');
frames(128259, A, { SID: 1, 'Speed Water Referenced': 5, 'Speed Water Referenced Type': 2 });
section('speed_na_doppler_A');
frames(128259, A, { SID: 1, 'Speed Water Referenced Type': 2 });
section('speed_paddle_A');
frames(128259, A, { SID: 1, 'Speed Water Referenced': 5, 'Speed Water Referenced Type': 0 });
section('speed_paddle_B');
frames(128259, B, { SID: 1, 'Speed Water Referenced': 3, 'Speed Water Referenced Type': 0 });

// Depth.
section('depth_5_offset_0_4_A');
frames(128267, A, { SID: 1, Depth: 5.0, Offset: 0.4 });
section('depth_na_A');
frames(128267, A, { SID: 1, Offset: 0.4 });

// Distance log.
section('triplog_A');
frames(128275, A, { Date: 19000, Time: 3600, Log: 1000000, 'Trip Log': 1852 });

// Position.
section('pos_london_A');
frames(129025, A, { Latitude: 51.5083333, Longitude: -0.1275 });
section('pos_carry_A');
frames(129025, A, { Latitude: 10 + 59.9996 / 60, Longitude: 5 + 59.99996 / 60 });
for (const method of [0, 14, 15, 1]) {
  section(`gnss_method_${method}_A`);
  frames(129029, A, {
    SID: 1, Date: 19000, Time: 45296.789, Latitude: 51.5083333, Longitude: -0.1275,
    'GNSS type': 0, Method: method, Integrity: 0, 'Number of SVs': 8,
  });
}
section('gnss_date_na_A');
frames(129029, A, { SID: 1, Time: 45296.789, Latitude: 51.5083333, Longitude: -0.1275, 'GNSS type': 0, Method: 1 });

// Course and speed over ground.
section('cogsog_true_2_A');
frames(129026, A, { SID: 1, 'COG Reference': 0, COG: deg(2), SOG: 5 });

// System time.
section('systime_A');
frames(126992, A, { SID: 1, Source: 0, Date: 19000, Time: 45296.789 });
section('systime_date_na_A');
frames(126992, A, { SID: 1, Source: 0, Time: 45296.789 });
section('systime_time_na_A');
frames(126992, A, { SID: 1, Source: 0, Date: 19000 });

// Wind.
section('wind_app_315_A');
frames(130306, A, { SID: 1, 'Wind Speed': 5, 'Wind Angle': deg(315), Reference: 2 });
section('wind_trueboat_30_A');
frames(130306, A, { SID: 1, 'Wind Speed': 5, 'Wind Angle': deg(30), Reference: 3 });
section('wind_north_2_A');
frames(130306, A, { SID: 1, 'Wind Speed': 5, 'Wind Angle': deg(2), Reference: 0 });
section('wind_magnetic_A');
frames(130306, A, { SID: 1, 'Wind Speed': 5, 'Wind Angle': deg(100), Reference: 1 });

// Environment, pressure, temperature.
section('env_900pa_A');
frames(130311, A, { SID: 1, 'Temperature Source': 0, 'Humidity Source': 0, Temperature: 293.15, 'Atmospheric Pressure': 900 });
section('env_101300_A');
frames(130311, A, { SID: 1, 'Temperature Source': 0, 'Humidity Source': 0, Temperature: 293.15, 'Atmospheric Pressure': 101300 });
section('env_inside_A');
frames(130311, A, { SID: 1, 'Temperature Source': 2, 'Humidity Source': 0, Temperature: 293.15, 'Atmospheric Pressure': 101300 });
section('pressure_101330_A');
frames(130314, A, { SID: 1, Instance: 0, Source: 0, Pressure: 101330 });
section('pressure_hydraulic_H');
frames(130314, H, { SID: 1, Instance: 0, Source: 3, Pressure: 2000000 });
section('temp_sea_A');
frames(130316, A, { SID: 1, Instance: 0, Source: 0, Temperature: 293.15 });
section('temp_inside_A');
frames(130316, A, { SID: 1, Instance: 0, Source: 2, Temperature: 293.15 });

// Rudder, attitude, battery.
section('rudder_A');
frames(127245, A, { Instance: 0, Position: deg(-5) });
section('attitude_A');
frames(127257, A, { SID: 1, Yaw: 0, Pitch: deg(2), Roll: deg(-10) });
section('battery_A');
frames(127508, A, { Instance: 0, Voltage: 12.6, Current: 1, Temperature: 300, SID: 1 });

// Cross-track and navigation.
section('xte_A');
frames(129283, A, { SID: 1, 'XTE mode': 0, 'Navigation Terminated': 0, XTE: -1852 });
section('xte_terminated_A');
frames(129283, A, { SID: 1, 'XTE mode': 0, 'Navigation Terminated': 1, XTE: 1852 });
section('navigation_A');
frames(129284, A, {
  SID: 1, 'Distance to Waypoint': 18520, 'Course/Bearing reference': 0, 'Perpendicular Crossed': 0,
  'Arrival Circle Entered': 0, 'Calculation Type': 1, 'Bearing, Position to Destination Waypoint': deg(45),
  'Waypoint Closing Velocity': 2,
});

// Traffic the dispatcher records without a handler, or does not handle.
section('localtime_A');
frames(129033, A, { Date: 19000, Time: 3600, 'Local Offset': 60 });

// Engines and transmissions.
const engineDynamic = (instance, status) => ({
  Instance: instance, 'Oil pressure': 350000, 'Oil temperature': 363.15, Temperature: 353.15,
  'Alternator Potential': 14.2, 'Total Engine hours': 7200, 'Coolant Pressure': 100000, 'Fuel Pressure': 300000,
  'Discrete Status 1': status, 'Discrete Status 2': [], 'Engine Load': 50, 'Engine Torque': 10,
});
section('engine_rapid_1_1850_A');
frames(127488, A, { Instance: 1, Speed: 1850 });
section('engine_rapid_0_800_A');
frames(127488, A, { Instance: 0, Speed: 800 });
section('engine_rapid_8_A');
frames(127488, A, { Instance: 8, Speed: 1850 });
section('engine_dynamic_0_alarm_A');
frames(127489, A, engineDynamic(0, ['Over Temperature', 'Low Oil Pressure']));
section('engine_dynamic_0_ok_A');
frames(127489, A, engineDynamic(0, []));
section('engine_dynamic_1_load_na_A');
frames(127489, A, { ...engineDynamic(1, []), 'Engine Load': undefined });
section('transmission_0_gear3_A');
frames(127493, A, { Instance: 0, 'Transmission Gear': 3, 'Oil pressure': 200000, 'Oil temperature': 343.15, 'Discrete Status 1': 0 });
section('transmission_0_overtemp_A');
frames(127493, A, { Instance: 0, 'Transmission Gear': 0, 'Oil pressure': 200000, 'Oil temperature': 343.15, 'Discrete Status 1': 2 });
section('exhaust_2_600K_A');
frames(130312, A, { SID: 1, Instance: 2, Source: 14, 'Actual Temperature': 600 });
section('exhaust_2_sea_A');
frames(130312, A, { SID: 1, Instance: 2, Source: 0, 'Actual Temperature': 600 });

// Man overboard.
for (const status of [0, 1, 2, 3]) {
  section(`mob_status_${status}_A`);
  frames(127233, A, {
    SID: 1, 'MOB Emitter ID': 77, 'Man Overboard Status': status, 'Activation Time': 100, 'Position Source': 0,
    'Position Date': 19000, 'Position Time': 100, Latitude: 50, Longitude: 1, 'COG Reference': 0, COG: 0, SOG: 0,
    'MMSI of vessel of origin': 235000000, 'MOB Emitter Battery Low Status': 0,
  });
}

// Set and drift.
section('tide_true_10_B');
frames(129291, B, { SID: 1, 'Set Reference': 0, Set: deg(10), Drift: 1 });
section('tide_error_B');
frames(129291, B, { SID: 1, 'Set Reference': 2, Set: deg(10), Drift: 1 });

// Load cells.
section('loadcell_station5_A');
frames(65293, A, { 'Manufacturer Code': 641, 'Industry Code': 4, Instance: 5, 'Load Cell': 12345 });
section('loadcell_forestay_A');
frames(65293, A, { 'Manufacturer Code': 641, 'Industry Code': 4, Instance: 0, 'Load Cell': 2500 });

// Product information, with texts a browser would read as markup.
section('product_A');
frames(126996, A, {
  'NMEA 2000 Version': 2.101, 'Product Code': 1234, 'Model ID': 'Wind<b>&', 'Software Version Code': '1.2&3',
  'Model Version': 'Rev A', 'Model Serial Code': 'S<1>', 'Certification Level': 1, 'Load Equivalency': 1,
}, 255, 6);
section('product_B');
frames(126996, B, {
  'NMEA 2000 Version': 2.101, 'Product Code': 99, 'Model ID': 'Depth', 'Software Version Code': '',
  'Model Version': '', 'Model Serial Code': '', 'Certification Level': 1, 'Load Equivalency': 1,
}, 255, 6);

fs.writeFileSync(path.join(__dirname, 'handler_frames.txt'), out.join('\n') + '\n');
console.log(`wrote ${out.length} lines`);
