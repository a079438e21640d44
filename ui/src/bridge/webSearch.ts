import { endpoint } from '../endpoints';
import type { WebSearchResult } from './records';

// The page's own search, used when the backend's web search is not reachable:
// live weather, DuckDuckGo's instant answer, then Wikipedia when that gave little.

export type Fetcher = (url: string) => Promise<{ ok: boolean; json(): Promise<unknown> }>;

const REQUEST_TIMEOUT_MS = 8000;

const defaultFetcher: Fetcher = (url) => fetch(url, { signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS) });

async function getJson<T>(fetcher: Fetcher, url: string): Promise<T> {
  const response = await fetcher(url);
  if (!response.ok) throw new Error(`request failed: ${url}`);
  return (await response.json()) as T;
}

export const WMO_WEATHER_TEXT: Record<number, string> = {
  0: 'Clear sky',
  1: 'Mainly clear',
  2: 'Partly cloudy',
  3: 'Overcast',
  45: 'Foggy',
  48: 'Foggy',
  51: 'Light drizzle',
  53: 'Moderate drizzle',
  55: 'Dense drizzle',
  61: 'Light rain',
  63: 'Moderate rain',
  65: 'Heavy rain',
  71: 'Light snow',
  73: 'Moderate snow',
  75: 'Heavy snow',
  80: 'Light rain showers',
  81: 'Moderate rain showers',
  82: 'Heavy rain showers',
  95: 'Thunderstorm',
  96: 'Thunderstorm with hail',
  99: 'Thunderstorm with hail',
};

export function weatherText(code: unknown): string {
  return (typeof code === 'number' && WMO_WEATHER_TEXT[code]) || 'Variable conditions';
}

export const US_STATE_NAMES: Record<string, string> = {
  AL: 'alabama', AK: 'alaska', AZ: 'arizona', AR: 'arkansas', CA: 'california', CO: 'colorado',
  CT: 'connecticut', DE: 'delaware', FL: 'florida', GA: 'georgia', HI: 'hawaii', ID: 'idaho',
  IL: 'illinois', IN: 'indiana', IA: 'iowa', KS: 'kansas', KY: 'kentucky', LA: 'louisiana',
  ME: 'maine', MD: 'maryland', MA: 'massachusetts', MI: 'michigan', MN: 'minnesota',
  MS: 'mississippi', MO: 'missouri', MT: 'montana', NE: 'nebraska', NV: 'nevada',
  NH: 'new hampshire', NJ: 'new jersey', NM: 'new mexico', NY: 'new york', NC: 'north carolina',
  ND: 'north dakota', OH: 'ohio', OK: 'oklahoma', OR: 'oregon', PA: 'pennsylvania',
  RI: 'rhode island', SC: 'south carolina', SD: 'south dakota', TN: 'tennessee', TX: 'texas',
  UT: 'utah', VT: 'vermont', VA: 'virginia', WA: 'washington', WV: 'west virginia',
  WI: 'wisconsin', WY: 'wyoming', DC: 'district of columbia',
};

const WEATHER_INTENT = /weather|forecast|temperature|how hot|how cold|rain in|raining in/i;
const PLACE_AFTER = /\b(?:in|for|at|around)\s+([^?.!]*)/i;
const FILLER_WORDS = /\b(?:right now|today|tonight|tomorrow|this week|currently|now|please|weather|forecast|temperature)\b/gi;

export interface WeatherPlace {
  city: string;
  region: string;
}

/** The place a weather question asks about, or null when it asks about none. */
export function weatherPlace(query: string): WeatherPlace | null {
  if (!WEATHER_INTENT.test(query)) return null;
  const after = PLACE_AFTER.exec(query);
  const place = (after ? after[1] : query)
    .replace(FILLER_WORDS, '')
    .replace(/^[\s,]+/, '')
    .replace(/[\s,?.!]+$/, '')
    .trim();
  if (!place) return null;

  let city = place;
  let region = '';
  const comma = place.indexOf(',');
  if (comma >= 0) {
    city = place.slice(0, comma).trim();
    region = place.slice(comma + 1).trim().toLowerCase();
  } else {
    const words = place.split(/\s+/);
    const last = words[words.length - 1].toUpperCase();
    if (words.length >= 2 && US_STATE_NAMES[last]) {
      city = words.slice(0, -1).join(' ');
      region = US_STATE_NAMES[last];
    }
  }
  const state = US_STATE_NAMES[region.toUpperCase()];
  if (state) region = state;
  return { city, region };
}

interface GeoResult {
  name?: string;
  admin1?: string;
  country?: string;
  country_code?: string;
  latitude: number;
  longitude: number;
}

function chooseGeoResult(results: GeoResult[], region: string): GeoResult {
  if (!region) return results[0];
  const match = results.find(
    (r) =>
      (r.admin1 ?? '').toLowerCase().includes(region) ||
      (r.country ?? '').toLowerCase().includes(region) ||
      (r.country_code ?? '').toLowerCase() === region,
  );
  return match ?? results[0];
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export async function weatherLookup(query: string, fetcher: Fetcher = defaultFetcher): Promise<WebSearchResult | null> {
  const place = weatherPlace(query);
  if (!place) return null;
  try {
    const geoUrl = `${endpoint('open_meteo_geocoding')}/v1/search?name=${encodeURIComponent(place.city)}&count=5&language=en&format=json`;
    const geo = await getJson<{ results?: GeoResult[] }>(fetcher, geoUrl);
    if (!geo?.results?.length) return null;
    const choice = chooseGeoResult(geo.results, place.region);

    const forecastUrl =
      `${endpoint('open_meteo_forecast')}/v1/forecast?latitude=${choice.latitude}&longitude=${choice.longitude}` +
      '&current=temperature_2m,relative_humidity_2m,apparent_temperature,precipitation,weather_code,wind_speed_10m' +
      '&daily=temperature_2m_max,temperature_2m_min,precipitation_probability_max,weather_code' +
      '&temperature_unit=fahrenheit&wind_speed_unit=mph&timezone=auto&forecast_days=2';
    const data = await getJson<{
      current?: Record<string, unknown>;
      daily?: Record<string, unknown[]>;
      timezone_abbreviation?: string;
    }>(fetcher, forecastUrl);
    const current = data?.current;
    if (!current || !isNumber(current.temperature_2m)) return null;

    const f = current.temperature_2m;
    const c = ((f - 32) * 5) / 9;
    const feels = isNumber(current.apparent_temperature) ? current.apparent_temperature : f;
    const humidity = isNumber(current.relative_humidity_2m) ? Math.round(current.relative_humidity_2m) : 0;
    const wind = isNumber(current.wind_speed_10m) ? current.wind_speed_10m : 0;
    const label = [choice.name, choice.admin1, choice.country].filter((part) => part).join(', ');

    let forecast = '';
    const max = data.daily?.temperature_2m_max?.[0];
    const min = data.daily?.temperature_2m_min?.[0];
    if (isNumber(max) && isNumber(min)) {
      const precip = data.daily?.precipitation_probability_max?.[0];
      forecast = ` Today's forecast: High ${Math.round(max)}°F / Low ${Math.round(min)}°F (${isNumber(precip) ? precip : 0}% precip chance).`;
    }
    return {
      title: `Live Weather — ${label}`,
      url: endpoint('open_meteo_home'),
      snippet:
        `Live weather for ${label} (observed ${String(current.time ?? '')} ${data.timezone_abbreviation ?? ''}): ` +
        `${f.toFixed(1)}°F (${c.toFixed(1)}°C), feels like ${feels.toFixed(1)}°F, ${weatherText(current.weather_code)}, ` +
        `humidity ${humidity}%, wind ${wind.toFixed(1)} mph.` +
        forecast,
      engine: 'Open-Meteo Live Weather',
    };
  } catch {
    return null;
  }
}

interface DuckAnswer {
  Heading?: string;
  AbstractText?: string;
  AbstractURL?: string;
  RelatedTopics?: { Text?: string; FirstURL?: string }[];
}

async function duckDuckGo(query: string, fetcher: Fetcher): Promise<WebSearchResult[]> {
  const out: WebSearchResult[] = [];
  try {
    const url = `${endpoint('duckduckgo_api')}/?q=${encodeURIComponent(query)}&format=json&no_html=1&skip_disambig=1`;
    const answer = await getJson<DuckAnswer>(fetcher, url);
    if (answer.AbstractText) {
      out.push({
        title: answer.Heading || query,
        url: answer.AbstractURL || endpoint('duckduckgo_home'),
        snippet: answer.AbstractText,
        engine: 'DuckDuckGo',
      });
    }
    if (Array.isArray(answer.RelatedTopics)) {
      for (const topic of answer.RelatedTopics.slice(0, 3)) {
        if (!topic?.Text || !topic.FirstURL) continue;
        out.push({ title: topic.Text.split(' - ')[0], url: topic.FirstURL, snippet: topic.Text, engine: 'DuckDuckGo' });
      }
    }
  } catch {
    // A failing instant answer only means fewer results.
  }
  return out;
}

async function wikipedia(query: string, fetcher: Fetcher): Promise<WebSearchResult[]> {
  const out: WebSearchResult[] = [];
  try {
    const base = endpoint('wikipedia');
    const url = `${base}/w/api.php?action=query&list=search&srsearch=${encodeURIComponent(query)}&srlimit=3&format=json&origin=*`;
    const answer = await getJson<{ query?: { search?: { title?: string; snippet?: string }[] } }>(fetcher, url);
    for (const entry of (answer.query?.search ?? []).slice(0, 3)) {
      const snippet = (entry.snippet ?? '').replace(/<[^>]*>/g, '');
      if (!entry.title || !snippet) continue;
      out.push({
        title: entry.title,
        url: `${base}/wiki/${encodeURIComponent(entry.title.replace(/ /g, '_'))}`,
        snippet,
        engine: 'Wikipedia',
      });
    }
  } catch {
    // Ignored like every other failure of the page's own search.
  }
  return out;
}

export async function pageWebSearch(query: string, fetcher: Fetcher = defaultFetcher): Promise<WebSearchResult[]> {
  const results: WebSearchResult[] = [];
  const weather = await weatherLookup(query, fetcher);
  if (weather) results.push(weather);
  results.push(...(await duckDuckGo(query, fetcher)));
  if (results.length < 2) results.push(...(await wikipedia(query, fetcher)));
  return results;
}
