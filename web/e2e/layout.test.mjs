// Every page and dialog, at the default window size and the minimum, in both
// themes: no text is cut off and nothing spills out of its box. With
// E2E_ARTIFACTS set, a screenshot of each view goes to its "layout" folder.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { adminAccount, desktopContext, newLead, openApp, openLeadsOnFakeClock, poll, signedInAsSuite, signedInSuite, signedOutSuite } from './harness.mjs';

const sizes = [
  { width: 1280, height: 850 },
  { width: 820, height: 580 },
];
const themes = ['light', 'dark'];
const artifacts = process.env.E2E_ARTIFACTS ? join(process.env.E2E_ARTIFACTS, 'layout') : null;
if (artifacts) mkdirSync(artifacts, { recursive: true });

// Runs in the page: every box with a part of its content outside it (text
// cut off by a fixed height or a hidden overflow, or spilling over its
// border), content that a scrolling box puts out of reach above or left of
// its start, and a window that scrolls sideways. A child that bleeds out on
// purpose, through a negative margin, does not count. Behind a modal dialog,
// a box that can scroll.
function findOverflow() {
  const name = (element) => {
    const classes = typeof element.className === 'string' ? element.className.trim().split(/\s+/).filter(Boolean) : [];
    return element.tagName.toLowerCase() + classes.map((c) => `.${c}`).join('');
  };
  const path = (element) => {
    const parts = [];
    for (let at = element; at && at !== document.body && parts.length < 4; at = at.parentElement) parts.unshift(name(at));
    return parts.join(' > ');
  };
  const scrolls = (value) => value === 'auto' || value === 'scroll';
  // The boxes of an element's content: its text and its child elements in flow.
  const contentBoxes = (element) => {
    const boxes = [];
    for (const child of element.childNodes) {
      if (element.tagName === 'DETAILS' && !element.open && child.tagName !== 'SUMMARY') continue;
      if (child.nodeType === Node.TEXT_NODE) {
        if (!child.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(child);
        boxes.push({ box: range.getBoundingClientRect(), bleeds: {} });
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        const style = getComputedStyle(child);
        if (style.display === 'none' || style.position === 'fixed' || style.position === 'absolute') continue;
        if (style.display === 'contents') {
          boxes.push(...contentBoxes(child));
          continue;
        }
        const box = child.getBoundingClientRect();
        if (box.width === 0 && box.height === 0) continue;
        const bleeds = {};
        for (const side of ['Top', 'Right', 'Bottom', 'Left']) bleeds[side] = parseFloat(style[`margin${side}`]) < 0;
        boxes.push({ box, bleeds });
      }
    }
    return boxes;
  };
  const found = [];
  // Behind a modal dialog only what could be drawn over it: a box that can
  // scroll shows a scrollbar, which WebKitGTK paints over the dialog.
  const modal = document.querySelector(':modal');
  for (const element of document.querySelectorAll('body *')) {
    if (modal && !modal.contains(element)) {
      const style = getComputedStyle(element);
      const across = scrolls(style.overflowX) && element.scrollWidth > element.clientWidth;
      const down = scrolls(style.overflowY) && element.scrollHeight > element.clientHeight;
      if (across || down) found.push(`${path(element)}: scrolls behind the dialog`);
      continue;
    }
    if (element instanceof SVGElement || ['INPUT', 'TEXTAREA', 'SELECT', 'OPTION', 'svg'].includes(element.tagName)) continue;
    const style = getComputedStyle(element);
    if (style.display === 'none' || style.display === 'contents' || style.visibility === 'hidden') continue;
    if (element.closest('[aria-hidden="true"]') || element.closest('details:not([open]) > :not(summary)')) continue;
    const outer = element.getBoundingClientRect();
    if (outer.width === 0 || outer.height === 0) continue;
    const inner = {
      top: outer.top + parseFloat(style.borderTopWidth),
      right: outer.right - parseFloat(style.borderRightWidth),
      bottom: outer.bottom - parseFloat(style.borderBottomWidth),
      left: outer.left + parseFloat(style.borderLeftWidth),
    };
    const scrollX = scrolls(style.overflowX);
    const scrollY = scrolls(style.overflowY);
    const atStart = element.scrollTop === 0 && element.scrollLeft === 0;
    for (const { box, bleeds } of contentBoxes(element)) {
      const out = [];
      if (!scrollX && !bleeds.Right && box.right > inner.right + 1) out.push('right');
      if (!scrollY && !bleeds.Bottom && box.bottom > inner.bottom + 1) out.push('bottom');
      if ((!scrollY || atStart) && !bleeds.Top && box.top < inner.top - 1) out.push('top');
      if ((!scrollX || atStart) && !bleeds.Left && box.left < inner.left - 1) out.push('left');
      if (out.length > 0) {
        found.push(`${path(element)}: content out at the ${out.join(' and ')}`);
        break;
      }
    }
  }
  const root = document.documentElement;
  if (root.scrollWidth > window.innerWidth) found.push(`the window scrolls sideways: ${root.scrollWidth} > ${window.innerWidth}`);
  return found;
}

// Runs in the page: what is drawn wrongly though it fits: an icon squashed
// below its size (a flex row shrinking it beside a long text), a number
// field too narrow for its largest value, and a control that cannot be used
// drawn as it is when it can.
function findDrawingFaults() {
  const found = [];
  const where = (element) => {
    const parts = [];
    for (let at = element; at && at !== document.body && parts.length < 3; at = at.parentElement) {
      const classes = typeof at.className === 'string' ? at.className.trim().split(/\s+/).filter(Boolean) : [];
      parts.unshift(at.tagName.toLowerCase() + classes.map((c) => `.${c}`).join(''));
    }
    return parts.join(' > ');
  };
  for (const icon of document.querySelectorAll('svg[width][height]')) {
    const box = icon.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    const [width, height] = [Number(icon.getAttribute('width')), Number(icon.getAttribute('height'))];
    if (Math.abs(box.width - width) > 0.5 || Math.abs(box.height - height) > 0.5) {
      found.push(`${where(icon.parentElement)}: an icon of ${width}x${height} drawn at ${Math.round(box.width)}x${Math.round(box.height)}`);
    }
  }
  const look = (element) => {
    let opacity = 1;
    for (let at = element; at; at = at.parentElement) opacity *= Number(getComputedStyle(at).opacity);
    const style = getComputedStyle(element);
    return [opacity, style.color, style.backgroundColor, style.borderTopColor, style.filter].join(' ');
  };
  // A number field has room for its largest value beside the arrows that
  // step it (about 18px in either engine).
  const measure = document.createElement('canvas').getContext('2d');
  for (const field of document.querySelectorAll('input[type="number"][max]')) {
    if (field.getClientRects().length === 0) continue;
    const style = getComputedStyle(field);
    measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 18;
    const needed = measure.measureText(field.max).width;
    if (needed > room) found.push(`${where(field)}: ${field.max} needs ${Math.ceil(needed)}px of ${Math.floor(room)}px`);
  }
  for (const control of document.querySelectorAll('button:disabled, input:disabled, select:disabled, textarea:disabled')) {
    if (control.getClientRects().length === 0) continue;
    const disabled = look(control);
    control.disabled = false;
    const enabled = look(control);
    control.disabled = true;
    if (disabled === enabled) found.push(`${where(control)}: disabled, drawn as when enabled`);
  }
  return found;
}

const localDate = (date) =>
  `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;

describe('layout of every page and dialog in Chromium', () => {
  let host;
  let browser;
  let device;

  const change = async (action, input) => {
    const reply = await host.invoke('change', { action, input });
    assert.ok(typeof reply.ok === 'number', JSON.stringify(reply));
    return reply.ok;
  };

  signedInSuite(async (started) => {
    ({ host, browser, device } = started);
    const owner = adminAccount.name;
    const company = await change('company', { name: 'Harbour Logistics International', owner, email: 'operations@harbour-logistics.test', phone: '+94 11 234 5678' });
    const contact = await change('contact', { name: 'Mira Perera-Wickramasinghe', owner, email: 'mira.perera@harbour-logistics.test', phone: '0771234567', company });
    const lead = await change('lead', { name: 'Mira Perera-Wickramasinghe', owner, status: 'New', contact, source: 'Referral' });
    await change('lead', { name: 'Walk-in customer with a long name', owner, status: 'Contacted', email: 'walkin@example.test', source: 'Walk-in' });
    const deal = await change('convert', { lead, name: 'Harbour warehouse fit-out', value: 12345678, currency: 'LKR', probability: 40, next_action: 'Send the revised proposal' });
    const yesterday = localDate(new Date(Date.now() - 86400000));
    await change('activity', { entity: 'deal', record: deal, kind: 'Call', name: 'Call the buyer about the proposal', due: yesterday, owner });
    await change('activity', { entity: 'contact', record: contact, kind: 'Meeting', name: 'Site visit', due: localDate(new Date()), owner });
    const ticket = await change('ticket', { contact, company: null, subject: 'Two crates missing from the last delivery', description: 'The delivery note lists twelve crates; ten arrived.', owner, priority: 'Urgent' });
    await change('ticket_update', { id: ticket, message: 'Asked the carrier for the manifest.', status: 'In progress' });
    await change('quote', {
      deal,
      valid: localDate(new Date(Date.now() + 30 * 86400000)),
      items: [{ description: 'Racking, galvanised, 3 m', quantity: 12000, price: 450000, discount: 0, tax: 1800 }],
    });
  });

  // Each view starts from a fresh page on the shell and opens what it names.
  const nav = (page, name) => page.locator(`.sidebar [data-guide-page="${name === 'Overview' ? 'My Day' : name}"]`).click();
  const dialog = (page) => page.locator('dialog.crm-dialog');
  const views = [
    ...['Overview', 'Leads', 'Pipeline', 'Activities', 'Support', 'Quotations', 'Contacts', 'Companies', 'Reports'].map((name) => ({
      name,
      open: (page) => nav(page, name),
    })),
    ...['Workspace profile', 'Appearance', 'Backups & recovery', 'CSV import & export', 'Software updates', 'Connected services', 'Getting started'].map(
      (section) => ({
        name: `Settings: ${section}`,
        open: async (page) => {
          await nav(page, 'Settings');
          await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: section }).click();
        },
      }),
    ),
    ...[
      ['Leads', 'New lead'],
      ['Contacts', 'New contact'],
      ['Companies', 'New company'],
      ['Activities', 'New activity'],
    ].map(([pageName, button]) => ({
      name: `${button} dialog`,
      open: async (page) => {
        await nav(page, pageName);
        await page.getByRole('button', { name: button }).first().click();
        await dialog(page).getByRole('heading', { name: button }).waitFor();
      },
    })),
    {
      name: 'lead form with its customer picker open',
      open: async (page) => {
        await nav(page, 'Leads');
        await page.getByRole('button', { name: 'New lead' }).first().click();
        await dialog(page).getByLabel('Search existing customer').focus();
        await dialog(page).locator('.lead-picker-results').first().waitFor();
      },
    },
    {
      name: 'deal details',
      open: async (page) => {
        await nav(page, 'Pipeline');
        await page.locator('.lane article .record-link', { hasText: 'Harbour warehouse fit-out' }).click();
        await dialog(page).getByRole('heading', { level: 2, name: 'Harbour warehouse fit-out' }).waitFor();
      },
    },
    {
      name: 'deal form',
      open: async (page) => {
        await nav(page, 'Pipeline');
        await page.locator('.lane article .record-link', { hasText: 'Harbour warehouse fit-out' }).click();
        await dialog(page).getByRole('button', { name: 'Edit details' }).click();
        await dialog(page).getByRole('heading', { name: 'Edit deal' }).waitFor();
      },
    },
    {
      name: 'quotation editor',
      open: async (page) => {
        await nav(page, 'Pipeline');
        await page.locator('.lane article .record-link', { hasText: 'Harbour warehouse fit-out' }).click();
        await dialog(page).getByRole('button', { name: 'Prepare quotation' }).click();
        await dialog(page).getByRole('heading', { name: 'Prepare quotation' }).waitFor();
      },
    },
    {
      name: 'issued quotation',
      open: async (page) => {
        await nav(page, 'Quotations');
        await page.locator('tbody .record-link').first().click();
        await dialog(page).locator('.quote-paper').waitFor();
      },
    },
    {
      name: 'contact details',
      open: async (page) => {
        await nav(page, 'Contacts');
        await page.locator('tbody .record-link', { hasText: 'Mira Perera-Wickramasinghe' }).click();
        await dialog(page).getByRole('heading', { level: 2, name: 'Mira Perera-Wickramasinghe' }).waitFor();
      },
    },
    {
      name: 'new ticket with its contact picker open',
      open: async (page) => {
        await nav(page, 'Support');
        await page.getByRole('button', { name: '+ New ticket' }).click();
        await dialog(page).getByLabel('Search contact').focus();
        await dialog(page).locator('.lead-picker-results').waitFor();
      },
    },
    {
      name: 'ticket',
      open: async (page) => {
        await nav(page, 'Support');
        await page.locator('.support-row').first().click();
        await dialog(page).getByRole('heading', { level: 2, name: /^Ticket #/ }).waitFor();
      },
    },
    {
      name: 'keyboard shortcuts',
      open: async (page) => {
        await page.getByRole('button', { name: 'Shortcuts' }).click();
        await dialog(page).getByRole('heading', { name: 'Keyboard shortcuts' }).waitFor();
      },
    },
    {
      name: 'guided tour',
      open: async (page) => {
        await page.getByRole('button', { name: 'Guide' }).click();
        await page.locator('.guide-card').waitFor();
      },
    },
  ];

  const view = (name) => views.find((candidate) => candidate.name === name);
  // [view, window width, element, property, value]. The update pill is given
  // each phase's class in turn, as the card does when its phase changes.
  const rules = [
    ['Overview', 1280, '.sidebar', 'width', '236px'],
    ['Overview', 820, '.sidebar', 'width', '220px'],
    ['Overview', 1280, '.nav-item', 'min-height', '43px'],
    ['Overview', 1280, '.topbar', 'min-height', '70px'],
    ['Overview', 1280, '.crm-window-controls button', 'width', '28px'],
    ['Overview', 1280, '.backup-reminder', 'background-color', 'rgb(255, 245, 223)'],
    ['Overview', 1280, '.backup-reminder', 'border-top-color', 'rgb(189, 155, 95)'],
    ['Overview', 1280, '.page-heading .primary-button', 'color', 'rgb(25, 45, 72)'],
    ['Leads', 1280, '.data-table', 'min-width', '650px'],
    ['Support', 1280, '.support-priority.urgent', 'color', 'rgb(211, 113, 83)'],
    ['Support', 1280, '.support-status', 'border-radius', '999px'],
    ['New lead dialog', 1280, 'dialog.crm-dialog', 'width', '790px'],
    ['New company dialog', 1280, 'dialog.crm-dialog', 'width', '660px'],
    ['New activity dialog', 1280, 'dialog.crm-dialog', 'width', '760px'],
    ['new ticket with its contact picker open', 1280, 'dialog.crm-dialog', 'width', '720px'],
    ['ticket', 820, 'dialog.crm-dialog', 'width', '720px'],
    ['keyboard shortcuts', 1280, 'dialog.crm-dialog', 'border-radius', '17px'],
    ['keyboard shortcuts', 1280, 'dialog.crm-dialog', 'padding-top', '24px'],
    ['guided tour', 1280, '.guide-card', 'width', '360px'],
    ['Settings: Software updates', 1280, '.app-updates h3', 'margin-top', '4px'],
    ['Settings: Software updates', 1280, '.app-updates h3', 'margin-bottom', '2px'],
    ['Settings: Software updates', 1280, '.app-updates h3', 'font-size', '15.4px'],
    ['Settings: Software updates', 1280, '.updates-caption', 'color', 'rgb(100, 116, 139)'],
    ...[
      ['available', 'rgb(6, 95, 70)', 'rgb(236, 253, 245)', 'rgb(167, 243, 208)'],
      ['ready', 'rgb(6, 95, 70)', 'rgb(236, 253, 245)', 'rgb(167, 243, 208)'],
      ['error', 'rgb(153, 27, 27)', 'rgb(254, 242, 242)', 'rgb(254, 202, 202)'],
      ['checking', 'rgb(30, 64, 175)', 'rgb(239, 246, 255)', 'rgb(191, 219, 254)'],
      ['downloading', 'rgb(30, 64, 175)', 'rgb(239, 246, 255)', 'rgb(191, 219, 254)'],
      ['current', 'rgb(51, 65, 85)', 'rgb(255, 255, 255)', 'rgb(226, 232, 240)'],
      ['idle', 'rgb(51, 65, 85)', 'rgb(255, 255, 255)', 'rgb(226, 232, 240)'],
    ].flatMap(([phase, color, background, border]) =>
      [
        ['color', color],
        ['background-color', background],
        ['border-top-color', border],
      ].map(([property, value]) => ['Settings: Software updates', 1280, `.update-status-pill.phase-${phase}`, property, value]),
    ),
  ];

  it('applies the layout rules that no later rule may cancel', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await page.evaluate(() => localStorage.setItem('velmar.crm.sales.theme', 'light'));
    const wrong = [];
    let opened = null;
    for (const [name, width, selector, property, value] of rules) {
      const size = sizes.find((candidate) => candidate.width === width);
      if (opened !== `${name}@${width}`) {
        await page.setViewportSize(size);
        await page.goto(host.origin + '/');
        await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
        await view(name).open(page);
        opened = `${name}@${width}`;
      }
      const shown = await page.evaluate(
        ([wanted, property]) => {
          let element = document.querySelector(wanted);
          const phase = /\.phase-([a-z]+)$/.exec(wanted);
          if (!element && phase) {
            element = document.querySelector('.update-status-pill');
            element.className = `update-status-pill phase-${phase[1]}`;
          }
          return element ? getComputedStyle(element).getPropertyValue(property) : 'no such element';
        },
        [selector, property],
      );
      if (shown !== value) wrong.push(`${name} at ${width}: ${selector} ${property} is ${shown}, not ${value}`);
    }
    assert.deepEqual(failures, []);
    await context.close();
    assert.deepEqual(wrong, []);
  });

  it('shows every page and dialog whole at both sizes in both themes', async () => {
    const findings = [];
    const { context, page, failures } = await openApp({ host, browser, device });
    for (const view of views) {
      await page.setViewportSize(sizes[0]);
      await page.goto(host.origin + '/');
      await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
      await view.open(page);
      for (const theme of themes) {
        // What the theme switch does; a modal dialog may cover the switch.
        await page.evaluate((chosen) => document.documentElement.setAttribute('data-theme', chosen), theme);
        for (const size of sizes) {
          await page.setViewportSize(size);
          await page.evaluate(() => document.fonts.ready);
          const label = `${view.name} at ${size.width}x${size.height}, ${theme}`;
          if (artifacts) await page.screenshot({ path: join(artifacts, `${label.replace(/[^\w]+/g, '-')}.png`) });
          for (const finding of await page.evaluate(findOverflow)) findings.push(`${label}: ${finding}`);
          for (const finding of await page.evaluate(findDrawingFaults)) findings.push(`${label}: ${finding}`);
        }
      }
    }
    assert.deepEqual(failures, []);
    await context.close();
    if (artifacts) writeFileSync(join(artifacts, 'findings.txt'), findings.join('\n'));
    assert.deepEqual(findings, []);
  });

  it('opens each dialog with its title and the place it starts in sight, in the smallest window', async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    await page.setViewportSize(sizes[1]);
    const findings = [];
    for (const view of views) {
      await page.goto(host.origin + '/');
      await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
      await view.open(page);
      if ((await dialog(page).count()) === 0) continue;
      await page.evaluate(() => document.fonts.ready);
      const hidden = await dialog(page).evaluate((shown) => {
        // Covered by nothing at its middle, and inside the dialog's box.
        const inSight = (element) => {
          const box = element.getBoundingClientRect();
          const frame = shown.getBoundingClientRect();
          const [x, y] = [(box.left + box.right) / 2, (box.top + box.bottom) / 2];
          return y > frame.top && y < frame.bottom && element.contains(document.elementFromPoint(x, y));
        };
        const out = [];
        if (!inSight(shown.querySelector('h2'))) out.push('its title');
        const start = document.activeElement;
        if (start !== shown && shown.contains(start) && !inSight(start)) out.push(`the focused ${start.tagName.toLowerCase()} "${start.textContent.trim() || start.getAttribute('aria-label')}"`);
        return out;
      });
      for (const what of hidden) findings.push(`${view.name}: ${what} out of sight`);
    }
    assert.deepEqual(failures, []);
    await context.close();
    assert.deepEqual(findings, []);
  });

  it("leaves room in the sidebar's list for a focus ring and the tour's highlight", async () => {
    const { context, page, failures } = await openApp({ host, browser, device });
    // How far each item's ring (outline and glow) reaches past the list's
    // visible box, at any side.
    const clipped = () =>
      page.evaluate(() => {
        const list = document.querySelector('.sidebar-menu').getBoundingClientRect();
        const item = document.querySelector('.nav-item:focus, .nav-item.guide-target');
        const style = getComputedStyle(item);
        const outline = style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
        const glow = Math.max(0, ...Array.from(style.boxShadow.matchAll(/(-?[\d.]+)px\s*(?:inset)?\s*(?:,|$)/g), (match) => Number(match[1])));
        const ring = Math.max(outline, glow);
        const box = item.getBoundingClientRect();
        const past = Math.max(list.left - (box.left - ring), box.right + ring - list.right, list.top - (box.top - ring), box.bottom + ring - list.bottom);
        return past > 0.5 ? `${item.dataset.guidePage}: ${Math.round(past)}px of its ring cut off` : null;
      });
    const findings = [];
    for (const size of sizes) {
      await page.setViewportSize(size);
      await page.goto(host.origin + '/');
      await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
      // Reached with the keyboard, as a focus ring shows.
      await page.keyboard.press('Shift');
      for (const item of await page.locator('.sidebar .nav-item').all()) {
        await item.focus();
        const found = await clipped();
        if (found) findings.push(`${size.width}x${size.height}, focused ${found}`);
      }
      await page.locator('.sidebar .nav-item').first().blur();
      // Each step of the tour, to the last item of the list.
      await page.getByRole('button', { name: 'Guide' }).click();
      const guide = page.getByRole('dialog', { name: 'Getting started guide' });
      for (let step = 1; ; step++) {
        await guide.getByText(new RegExp(`^Step ${step} of`)).waitFor();
        const found = await clipped();
        if (found) findings.push(`${size.width}x${size.height}, the tour's ${found}`);
        const next = guide.getByRole('button', { name: 'Next' });
        if ((await next.count()) === 0) break;
        await next.click();
      }
    }
    assert.deepEqual(failures, []);
    await context.close();
    assert.deepEqual(findings, []);
  });

  // Runs last: it adds a lead. The list's columns follow their widest
  // content as refreshes bring a wider name and then a shorter one.
  it('keeps each list column as wide as its widest content across refreshes', async () => {
    const context = await desktopContext(browser, host, { guideDone: { device, workspace: adminAccount.workspace } });
    // The refresh runs every 60 s: a fake clock fires it.
    await context.clock.install();
    const page = await context.newPage();
    await page.goto(host.origin + '/');
    await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
    await nav(page, 'Leads');
    await page.locator('tbody .record-link', { hasText: 'Walk-in customer with a long name' }).waitFor();
    const refreshed = async (name) => {
      await page.clock.runFor(60000);
      await page.locator('tbody .record-link', { hasText: name }).waitFor();
      await page.clock.runFor(50);
    };
    // The header cells' widths, and every body cell that is not in its
    // header's column or whose content does not fit inside its padding.
    const columns = () =>
      page.evaluate(() => {
        const table = document.querySelector('.data-table');
        const heads = Array.from(table.querySelectorAll('thead th'), (cell) => cell.getBoundingClientRect());
        const faults = [];
        for (const row of table.querySelectorAll('tbody tr')) {
          Array.from(row.children).forEach((cell, column) => {
            const box = cell.getBoundingClientRect();
            if (Math.abs(box.left - heads[column].left) > 0.5 || Math.abs(box.width - heads[column].width) > 0.5) {
              faults.push(`${cell.textContent}: outside its column`);
            }
            const range = document.createRange();
            range.selectNodeContents(cell);
            if (range.getBoundingClientRect().right > box.right - parseFloat(getComputedStyle(cell).paddingRight) + 0.5) {
              faults.push(`${cell.textContent}: cut off`);
            }
          });
        }
        return { widths: heads.map((box) => Math.round(box.width * 10) / 10), faults };
      });

    const first = await columns();
    assert.deepEqual(first.faults, []);
    const lead = { owner: adminAccount.name, status: 'New', source: 'Referral' };
    const longName = 'A lead whose name is longer than the name of any other lead in this list';
    const id = await change('lead', { ...lead, name: longName });
    await refreshed(longName);
    const wider = await columns();
    assert.deepEqual(wider.faults, []);
    assert.ok(wider.widths[0] > first.widths[0], `${wider.widths[0]} > ${first.widths[0]}`);

    // Rows that leave the list (here through a search) take their width with them.
    const search = page.getByPlaceholder('Search leads…');
    await search.fill('Walk-in');
    await page.locator('tbody .record-link', { hasText: longName }).waitFor({ state: 'detached' });
    const searched = await columns();
    assert.deepEqual(searched.faults, []);
    assert.ok(searched.widths[0] < wider.widths[0], `${searched.widths[0]} < ${wider.widths[0]}`);
    await search.fill('');
    await page.locator('tbody .record-link', { hasText: longName }).waitFor();
    assert.deepEqual((await columns()).widths, wider.widths);

    await change('lead', { ...lead, id, name: 'Short' });
    await refreshed('Short');
    const narrower = await columns();
    assert.deepEqual(narrower.faults, []);
    assert.deepEqual(narrower.widths, first.widths);
    await context.close();
  });
});

describe('layout of the sign-in screen in Chromium', () => {
  let host;
  let browser;

  signedOutSuite((started) => {
    ({ host, browser } = started);
  });

  it('shows the whole card in both modes, scrolling where it must, clear of the theme switch and the window controls', async () => {
    const context = await desktopContext(browser, host);
    const page = await context.newPage();
    await page.goto(host.origin + '/');
    const findings = [];
    for (const mode of ['Sign in', 'Create account']) {
      await page.getByRole('tab', { name: mode }).click();
      for (const theme of themes) {
        await page.evaluate((chosen) => document.documentElement.setAttribute('data-theme', chosen), theme);
        for (const size of sizes) {
          await page.setViewportSize(size);
          await page.evaluate(() => document.fonts.ready);
          const label = `${mode} at ${size.width}x${size.height}, ${theme}`;
          if (artifacts) await page.screenshot({ path: join(artifacts, `${label.replace(/[^\w]+/g, '-')}.png`) });
          for (const finding of await page.evaluate(findOverflow)) findings.push(`${label}: ${finding}`);
          const boxes = await page.evaluate(() =>
            Object.fromEntries(
              ['.auth-card', '.auth-theme', '.crm-window-controls.floating'].map((selector) => {
                const { left, top, right, bottom } = document.querySelector(selector).getBoundingClientRect();
                return [selector, { left, top, right, bottom }];
              }),
            ),
          );
          const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
          const [card, themeSwitch, controls] = Object.values(boxes);
          if (overlaps(card, themeSwitch)) findings.push(`${label}: the card is under the theme switch`);
          if (overlaps(card, controls)) findings.push(`${label}: the card is under the window controls`);
          if (overlaps(themeSwitch, controls)) findings.push(`${label}: the theme switch is under the window controls`);
          // The end of the card can be scrolled to.
          const reachable = await page.evaluate(() => {
            const last = document.querySelector('.auth-card').lastElementChild;
            last.scrollIntoView({ block: 'end' });
            const fits = last.getBoundingClientRect().bottom <= window.innerHeight + 1;
            for (let at = last.parentElement; at; at = at.parentElement) at.scrollTop = 0;
            return fits;
          });
          if (!reachable) findings.push(`${label}: the end of the card cannot be scrolled to`);
        }
      }
    }
    await context.close();
    assert.deepEqual(findings, []);
  });
});

describe('a long list in Chromium', () => {
  let host;
  let browser;
  let device;
  const count = 3000;

  signedInSuite(async (started) => {
    ({ host, browser, device } = started);
    const leads = Array.from({ length: count }, (_, index) => newLead(`Lead ${index + 1}`));
    assert.deepEqual(await host.invoke('import_csv', { kind: 'lead', records: leads }), { ok: count });
  });

  // The elements that the refresh restyles and the layout objects it lays
  // out, from Chromium's trace of it: counts, not times.
  it('restyles and lays out only the rows in view when a refresh widens a column', async () => {
    const { context, page } = await openLeadsOnFakeClock({ host, browser, device });
    // The list draws the rows in view; it tells the number of all of them.
    await page.waitForFunction((rows) => document.querySelector('.data-table')?.getAttribute('aria-rowcount') === String(rows + 1), count);
    const firstColumn = () => page.evaluate(() => document.querySelector('thead th').getBoundingClientRect().width);
    const before = await firstColumn();

    const lead = (await host.invoke('snapshot')).ok.leads.find((record) => record.name === `Lead ${count / 2}`);
    const longName = 'A lead whose name is longer than the name of any other lead in this list';
    await browser.startTracing(page, { categories: ['devtools.timeline'] });
    assert.equal(typeof (await host.invoke('change', { action: 'lead', input: { ...newLead(longName), id: lead.id } })).ok, 'number');
    await page.clock.runFor(60000);
    // The renamed lead is far out of view: its row is not drawn, yet its
    // name widens the column.
    await page.waitForFunction((width) => document.querySelector('thead th').getBoundingClientRect().width > width, before);
    await page.clock.runFor(50);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
    assert.ok((await firstColumn()) > before, 'the first column widened');

    const most = (name, value) => Math.max(0, ...events.filter((event) => event.name === name).map((event) => value(event.args) ?? 0));
    const restyled = most('UpdateLayoutTree', (args) => args.elementCount);
    const laidOut = most('Layout', (args) => args.beginData?.dirtyObjects);
    assert.ok(laidOut > 0, 'the trace holds the layouts');
    assert.ok(restyled < count / 3, `${restyled} elements restyled at once`);
    assert.ok(laidOut < count / 3, `${laidOut} layout objects laid out at once`);
    await context.close();
  });
});

describe('layout of what a new user reads first in Chromium', () => {
  let host;
  let browser;
  let device;
  // An address and a workspace id that do not fit on one line of a fact.
  const account = {
    ...adminAccount,
    workspace: 'ws-7c1e9f0a-4b2d-4e8a-9f3c-1d2e3f4a5b6c',
    email: 'nimali.wickramasinghe@harbourlogistics.test',
  };
  const widths = [{ width: 1920, height: 1080 }, ...sizes];

  signedInAsSuite(account, async (started) => {
    ({ host, browser, device } = started);
    for (let index = 1; index <= 9; index++) {
      const input = { name: `Contact ${index}`, owner: account.name, email: `contact${index}@example.test`, phone: `07712345${index}0` };
      assert.equal(typeof (await host.invoke('change', { action: 'contact', input })).ok, 'number');
    }
  });

  const open = async () => {
    const context = await desktopContext(browser, host, { guideDone: { device, workspace: account.workspace } });
    const page = await context.newPage();
    const failures = [];
    page.on('pageerror', (error) => failures.push(error.message));
    await page.goto(host.origin + '/');
    await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
    return { context, page, failures };
  };
  const nav = (page, name) => page.locator(`.sidebar [data-guide-page="${name}"]`).click();
  const eachLook = async (page, sizesToShow, check) => {
    const findings = [];
    for (const theme of themes) {
      await page.evaluate((chosen) => document.documentElement.setAttribute('data-theme', chosen), theme);
      for (const size of sizesToShow) {
        await page.setViewportSize(size);
        await page.evaluate(() => document.fonts.ready);
        for (const finding of await check()) findings.push(`${size.width}x${size.height}, ${theme}: ${finding}`);
      }
    }
    return findings;
  };

  it('breaks the account facts only after a hyphen, before an at sign or between words', async () => {
    const { context, page, failures } = await open();
    await nav(page, 'Settings');
    await page.getByRole('heading', { name: 'A familiar identity' }).waitFor();
    const findings = await eachLook(page, widths, () =>
      page.evaluate(() => {
        const found = [];
        for (const value of document.querySelectorAll('.settings-facts dd')) {
          const characters = [];
          for (const node of value.childNodes) {
            if (node.nodeType !== Node.TEXT_NODE) continue;
            for (let at = 0; at < node.length; at++) {
              const range = document.createRange();
              range.setStart(node, at);
              range.setEnd(node, at + 1);
              characters.push({ text: node.data[at], top: range.getBoundingClientRect().top });
            }
          }
          characters.forEach((character, index) => {
            const before = characters[index - 1];
            if (before && character.top > before.top + 1 && !/[- ]/.test(before.text) && !/[@ ]/.test(character.text)) {
              found.push(`${value.textContent} breaks between "${before.text}" and "${character.text}"`);
            }
          });
        }
        return found;
      }),
    );
    assert.deepEqual(failures, []);
    await context.close();
    assert.deepEqual(findings, []);
  });

  it('shows an empty date as the muted date pattern, and a set one as the date', async () => {
    const { context, page, failures } = await open();
    await nav(page, 'Reports');
    const dates = () =>
      page.evaluate(() => {
        const muted = getComputedStyle(document.querySelector('.crm-shell')).getPropertyValue('--control-muted').trim();
        const probe = document.createElement('span');
        probe.style.color = muted;
        document.body.append(probe);
        const mutedColour = getComputedStyle(probe).color;
        probe.remove();
        return Array.from(document.querySelectorAll('input[type="date"]'), (input) => {
          const wrapper = input.parentElement;
          const pattern = wrapper.matches('.date-input') ? getComputedStyle(wrapper, '::after') : null;
          return {
            value: input.value,
            pattern: wrapper.dataset.pattern ?? null,
            shown: pattern?.visibility === 'visible',
            muted: pattern?.color === mutedColour,
          };
        });
      });
    const findings = await eachLook(page, sizes, async () => {
      const found = [];
      for (const date of await dates()) {
        if (!/^(dd|mm|yyyy)\W(dd|mm|yyyy)\W(dd|mm|yyyy)$/.test(date.pattern ?? '')) found.push(`no date pattern: ${JSON.stringify(date)}`);
        else if (!date.shown || !date.muted) found.push(`an empty date does not show its pattern muted: ${JSON.stringify(date)}`);
      }
      return found;
    });
    await page.getByLabel('From').fill('2026-01-05');
    assert.deepEqual(
      (await dates()).map(({ value, shown }) => ({ value, shown })),
      [
        { value: '2026-01-05', shown: false },
        { value: '', shown: true },
      ],
    );
    assert.deepEqual(failures, []);
    await context.close();
    assert.deepEqual(findings, []);
  });

  it("shows the lead pickers' placeholders whole and all eight results", async () => {
    const { context, page, failures } = await open();
    await nav(page, 'Leads');
    await page.getByRole('button', { name: 'New lead' }).first().click();
    const dialog = page.locator('dialog.crm-dialog');
    await dialog.getByLabel('Search existing customer').focus();
    await dialog.getByRole('listbox', { name: 'Existing customer matches' }).waitFor();
    const findings = await eachLook(page, sizes, () =>
      page.evaluate(() => {
        const found = [];
        const measure = document.createElement('canvas').getContext('2d');
        for (const input of document.querySelectorAll('.lead-picker input')) {
          const style = getComputedStyle(input);
          measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
          const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          const needed = measure.measureText(input.placeholder).width;
          if (needed > room) found.push(`"${input.placeholder}" needs ${Math.ceil(needed)}px of ${room}px`);
        }
        const list = document.querySelector('.lead-picker-results');
        const options = list.querySelectorAll('[role="option"]');
        const box = list.getBoundingClientRect();
        const hidden = Array.from(options).filter((option) => option.getBoundingClientRect().bottom > box.bottom + 0.5).length;
        if (options.length !== 8 || hidden > 0 || list.scrollHeight > list.clientHeight + 1) {
          found.push(`${options.length - hidden} of ${options.length} results in view`);
        }
        return found;
      }),
    );
    assert.deepEqual(failures, []);
    await context.close();
    assert.deepEqual(findings, []);
  });

  it('does not show a refused logo file as the one chosen', async () => {
    const { context, page, failures } = await open();
    await nav(page, 'Settings');
    const logo = page.getByLabel('Company logo');
    await logo.setInputFiles({ name: 'logo.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') });
    await page.locator('.business-profile-status', { hasText: 'Choose a PNG, JPG or WebP image.' }).waitFor();
    assert.equal(await logo.evaluate((input) => input.files.length), 0);
    assert.equal(await page.locator('.business-profile-logo').count(), 0);
    assert.deepEqual(failures, []);
    await context.close();
  });
});

describe('layout of Settings with signed updates configured, and of a salesperson, in Chromium', () => {
  const salesperson = { ...adminAccount, user: 'u-2', profile_token: 'token-2', name: 'Sam Sales', email: 'sam@example.com', role: 'salesperson' };
  for (const [who, account] of [
    ['an administrator', adminAccount],
    ['a salesperson', salesperson],
  ]) {
    describe(who, () => {
      let host;
      let browser;
      let device;
      signedInAsSuite(
        account,
        (started) => {
          ({ host, browser, device } = started);
        },
        ['--update-endpoint', 'https://127.0.0.1:9/updates', '--update-pubkey', 'unused'],
      );

      it('draws the Settings sections and Reports without a drawing fault, and a lone button as wide as its text', async () => {
        const context = await desktopContext(browser, host, { guideDone: { device, workspace: account.workspace } });
        const page = await context.newPage();
        await page.goto(host.origin + '/');
        await page.getByRole('heading', { level: 1, name: 'Sales overview' }).waitFor();
        const findings = [];
        const rail = page.getByRole('navigation', { name: 'Settings sections' });
        for (const [name, open] of [
          ['Workspace profile', () => rail.getByRole('button', { name: 'Workspace profile' }).click()],
          ['Connected services', () => rail.getByRole('button', { name: 'Connected services' }).click()],
          ['Software updates', () => rail.getByRole('button', { name: 'Software updates' }).click()],
          ['Reports', () => page.locator('.sidebar [data-guide-page="Reports"]').click()],
        ]) {
          if (name !== 'Reports') await page.locator('.sidebar [data-guide-page="Settings"]').click();
          await open();
          for (const theme of themes) {
            await page.evaluate((chosen) => document.documentElement.setAttribute('data-theme', chosen), theme);
            for (const size of sizes) {
              await page.setViewportSize(size);
              await page.evaluate(() => document.fonts.ready);
              const label = `${name} at ${size.width}x${size.height}, ${theme}`;
              for (const finding of await page.evaluate(findDrawingFaults)) findings.push(`${label}: ${finding}`);
              // A button alone in a section's card: its box hugs its text.
              const stretched = await page.evaluate(() =>
                Array.from(document.querySelectorAll('.settings-focus-card > button'), (button) => {
                  const range = document.createRange();
                  range.selectNodeContents(button);
                  const style = getComputedStyle(button);
                  const room = button.getBoundingClientRect().width - range.getBoundingClientRect().width;
                  const frame = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + parseFloat(style.borderLeftWidth) + parseFloat(style.borderRightWidth);
                  return room > frame + 1 ? `"${button.textContent}" is ${Math.round(room - frame)}px wider than its text` : null;
                }).filter(Boolean),
              );
              for (const finding of stretched) findings.push(`${label}: ${finding}`);
            }
          }
        }
        await context.close();
        assert.deepEqual(findings, []);
      });
    });
  }
});

describe('layout of the page that ends Google sign-in in the browser', () => {
  let host;
  let browser;

  signedOutSuite(
    (started) => {
      ({ host, browser } = started);
    },
    ['--google-auth-endpoint', 'https://accounts.example.test/o/oauth2/v2/auth', '--google-client-id', 'e2e-client'],
  );

  it('never breaks its heading right after a hyphen, however narrow the browser', async () => {
    // Google sign-in, asked for as the sign-in screen asks for it: the
    // program asks the (recorded) browser to open Google's page, which sends
    // the browser back to the program's callback: here, cancelled.
    const signIn = host.invoke('google_login');
    const [opened] = (await poll(() => host.get('/test/browser'), (reply) => reply.ok.length > 0)).ok;
    const asked = new URL(opened);
    const callback = `${asked.searchParams.get('redirect_uri')}?state=${asked.searchParams.get('state')}&error=access_denied`;
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(callback);
    await page.getByRole('heading', { name: 'Google sign-in cancelled' }).waitFor();
    assert.ok('err' in (await signIn));
    const findings = [];
    for (let width = 280; width <= 640; width += 20) {
      await page.setViewportSize({ width, height: 700 });
      const broken = await page.evaluate(() => {
        const heading = document.querySelector('h1');
        const walker = document.createTreeWalker(heading, NodeFilter.SHOW_TEXT);
        const characters = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (let at = 0; at < node.length; at++) {
            const range = document.createRange();
            range.setStart(node, at);
            range.setEnd(node, at + 1);
            characters.push({ text: node.data[at], top: range.getBoundingClientRect().top });
          }
        }
        return characters.some((character, index) => index > 0 && characters[index - 1].text === '-' && character.top > characters[index - 1].top + 1);
      });
      if (broken) findings.push(`${width}px: the heading breaks after a hyphen`);
    }
    await context.close();
    assert.deepEqual(findings, []);
  });
});
